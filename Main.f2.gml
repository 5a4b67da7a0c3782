graph [ directed 1 hierarchic 1
  node [
    id 186
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "livei argc
      "
    ]
  ]
  node [
    id 185
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "liveq env
      "
    ]
  ]
  node [
    id 184
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "liveq vars
      "
    ]
  ]
  node [
    id 183
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "liveq allocp3
      "
    ]
  ]
  node [
    id 182
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "liveq allocp2
      "
    ]
  ]
  node [
    id 181
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "retq immq8/*4LL*/
      "
    ]
  ]
  node [
    id 180
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.o immq23/*0x2cbb6a2fb0b0 core+176*/[0] = ldq6
      "
    ]
  ]
  node [
    id 178
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "ldq6
      "
    ]
  ]
  node [
    id 177
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "label3
      "
    ]
  ]
  node [
    id 176
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "takeSample2
      "
    ]
  ]
  node [
    id 175
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[4] = immi17/*0*/
      "
    ]
  ]
  node [
    id 173
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[3] = immi16/*0*/
      "
    ]
  ]
  node [
    id 171
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[2] = immi15/*0*/
      "
    ]
  ]
  node [
    id 169
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[1] = immi14/*4*/
      "
    ]
  ]
  node [
    id 167
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[0] = immi13/*0*/
      "
    ]
  ]
  node [
    id 164
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "jt eqi2 -> label3
      "
    ]
  ]
  node [
    id 163
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "eqi2
      "
    ]
  ]
  node [
    id 161
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "ldi3
      "
    ]
  ]
  node [
    id 159
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "debugExit1
      "
    ]
  ]
  node [
    id 158
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[4] = immi2/*0*/
      "
    ]
  ]
  node [
    id 157
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[3] = immi2/*0*/
      "
    ]
  ]
  node [
    id 156
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[2] = immi2/*0*/
      "
    ]
  ]
  node [
    id 155
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[1] = immi8/*4*/
      "
    ]
  ]
  node [
    id 154
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[0] = immi2/*0*/
      "
    ]
  ]
  node [
    id 153
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "debugLine4
      "
    ]
  ]
  node [
    id 152
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[4] = immi2/*0*/
      "
    ]
  ]
  node [
    id 151
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[3] = immi2/*0*/
      "
    ]
  ]
  node [
    id 150
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[2] = immi2/*0*/
      "
    ]
  ]
  node [
    id 149
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[1] = immi8/*4*/
      "
    ]
  ]
  node [
    id 148
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[0] = immi2/*0*/
      "
    ]
  ]
  node [
    id 146
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti.o ldq5[407] = immi6/*3*/
      "
    ]
  ]
  node [
    id 145
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti.v vars[56] = immi6/*3*/
      "
    ]
  ]
  node [
    id 144
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[48] = ldq5
      "
    ]
  ]
  node [
    id 143
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "ldq5
      "
    ]
  ]
  node [
    id 142
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "debugLine3
      "
    ]
  ]
  node [
    id 141
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[4] = immi2/*0*/
      "
    ]
  ]
  node [
    id 140
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[3] = immi2/*0*/
      "
    ]
  ]
  node [
    id 139
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[2] = immi2/*0*/
      "
    ]
  ]
  node [
    id 138
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[1] = immi8/*4*/
      "
    ]
  ]
  node [
    id 137
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[0] = immi2/*0*/
      "
    ]
  ]
  node [
    id 135
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti.o ldq4[407] = immi6/*3*/
      "
    ]
  ]
  node [
    id 133
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti.v vars[56] = immi6/*3*/
      "
    ]
  ]
  node [
    id 132
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[48] = ldq4
      "
    ]
  ]
  node [
    id 131
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "ldq4
      "
    ]
  ]
  node [
    id 130
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "debugLine2
      "
    ]
  ]
  node [
    id 129
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[4] = immi2/*0*/
      "
    ]
  ]
  node [
    id 128
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[3] = immi2/*0*/
      "
    ]
  ]
  node [
    id 127
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[2] = immi2/*0*/
      "
    ]
  ]
  node [
    id 126
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[1] = immi8/*4*/
      "
    ]
  ]
  node [
    id 125
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[0] = immi2/*0*/
      "
    ]
  ]
  node [
    id 123
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[16] = newArray1
      "
    ]
  ]
  node [
    id 122
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[48] = newArray1
      "
    ]
  ]
  node [
    id 121
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "newArray1
      "
    ]
  ]
  node [
    id 120
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[4] = immi2/*0*/
      "
    ]
  ]
  node [
    id 119
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[3] = immi2/*0*/
      "
    ]
  ]
  node [
    id 118
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[2] = immi2/*0*/
      "
    ]
  ]
  node [
    id 117
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[1] = immi8/*4*/
      "
    ]
  ]
  node [
    id 115
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[0] = immi2/*0*/
      "
    ]
  ]
  node [
    id 113
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.o allocp2[8] = immq16/*0x3549ead8e972*/
      "
    ]
  ]
  node [
    id 112
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.o allocp2[0] = immq19/*14LL*/
      "
    ]
  ]
  node [
    id 107
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[56] = immq16/*0x3549ead8e972*/
      "
    ]
  ]
  node [
    id 105
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti.v vars[48] = immi4/*1*/
      "
    ]
  ]
  node [
    id 104
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti.v vars[8] = immi5/*7*/
      "
    ]
  ]
  node [
    id 103
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti.v vars[48] = immi5/*7*/
      "
    ]
  ]
  node [
    id 101
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[32] = immq15/*0x3549eaea9f3b*/
      "
    ]
  ]
  node [
    id 100
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[48] = immq15/*0x3549eaea9f3b*/
      "
    ]
  ]
  node [
    id 98
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[24] = constructProperty1
      "
    ]
  ]
  node [
    id 97
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[48] = constructProperty1
      "
    ]
  ]
  node [
    id 96
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "constructProperty1
      "
    ]
  ]
  node [
    id 95
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[4] = immi2/*0*/
      "
    ]
  ]
  node [
    id 94
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[3] = immi2/*0*/
      "
    ]
  ]
  node [
    id 93
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[2] = immi2/*0*/
      "
    ]
  ]
  node [
    id 92
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[1] = immi2/*0*/
      "
    ]
  ]
  node [
    id 91
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[0] = immi2/*0*/
      "
    ]
  ]
  node [
    id 90
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.o allocp2[8] = immq14/*0x3549eae9f972*/
      "
    ]
  ]
  node [
    id 89
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.o allocp2[0] = findProperty1
      "
    ]
  ]
  node [
    id 88
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[56] = immq14/*0x3549eae9f972*/
      "
    ]
  ]
  node [
    id 86
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[48] = findProperty1
      "
    ]
  ]
  node [
    id 85
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "findProperty1
      "
    ]
  ]
  node [
    id 84
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[4] = immi2/*0*/
      "
    ]
  ]
  node [
    id 83
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[3] = immi2/*0*/
      "
    ]
  ]
  node [
    id 82
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[2] = immi2/*0*/
      "
    ]
  ]
  node [
    id 81
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[1] = immi2/*0*/
      "
    ]
  ]
  node [
    id 80
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[0] = immi2/*0*/
      "
    ]
  ]
  node [
    id 78
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "addq1
      "
    ]
  ]
  node [
    id 75
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "debugLine1
      "
    ]
  ]
  node [
    id 74
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[4] = immi2/*0*/
      "
    ]
  ]
  node [
    id 73
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[3] = immi2/*0*/
      "
    ]
  ]
  node [
    id 72
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[2] = immi2/*0*/
      "
    ]
  ]
  node [
    id 71
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[1] = immi2/*0*/
      "
    ]
  ]
  node [
    id 70
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[0] = immi2/*0*/
      "
    ]
  ]
  node [
    id 68
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "debugFile1
      "
    ]
  ]
  node [
    id 67
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[4] = immi2/*0*/
      "
    ]
  ]
  node [
    id 66
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[3] = immi2/*0*/
      "
    ]
  ]
  node [
    id 65
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[2] = immi2/*0*/
      "
    ]
  ]
  node [
    id 64
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[1] = immi2/*0*/
      "
    ]
  ]
  node [
    id 63
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[0] = immi2/*0*/
      "
    ]
  ]
  node [
    id 60
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[40] = ldq3
      "
    ]
  ]
  node [
    id 59
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[48] = ldq3
      "
    ]
  ]
  node [
    id 58
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "ldq3
      "
    ]
  ]
  node [
    id 57
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "debugEnter1
      "
    ]
  ]
  node [
    id 56
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[4] = immi2/*0*/
      "
    ]
  ]
  node [
    id 55
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[3] = immi2/*0*/
      "
    ]
  ]
  node [
    id 54
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[2] = immi2/*0*/
      "
    ]
  ]
  node [
    id 53
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[1] = immi2/*0*/
      "
    ]
  ]
  node [
    id 52
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[0] = immi2/*0*/
      "
    ]
  ]
  node [
    id 50
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "sti2c.t tags[5] = immi2/*0*/
      "
    ]
  ]
  node [
    id 48
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[40] = immq8/*4LL*/
      "
    ]
  ]
  node [
    id 47
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[32] = immq8/*4LL*/
      "
    ]
  ]
  node [
    id 46
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[24] = immq8/*4LL*/
      "
    ]
  ]
  node [
    id 45
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[16] = immq8/*4LL*/
      "
    ]
  ]
  node [
    id 44
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[8] = immq8/*4LL*/
      "
    ]
  ]
  node [
    id 42
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.v vars[0] = orq1
      "
    ]
  ]
  node [
    id 41
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "orq1
      "
    ]
  ]
  node [
    id 39
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.o immq5/*0x2cbb6a2fb0b0 core+176*/[0] = allocp3
      "
    ]
  ]
  node [
    id 38
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.o allocp3[16] = immq6/*0LL*/
      "
    ]
  ]
  node [
    id 36
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.o allocp3[8] = env
      "
    ]
  ]
  node [
    id 35
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stq.o allocp3[0] = ldq2
      "
    ]
  ]
  node [
    id 34
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "ldq2
      "
    ]
  ]
  node [
    id 32
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "label2
      "
    ]
  ]
  node [
    id 31
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "takeSample1
      "
    ]
  ]
  node [
    id 29
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "jt eqi1 -> label2
      "
    ]
  ]
  node [
    id 28
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "eqi1
      "
    ]
  ]
  node [
    id 26
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "ldi2
      "
    ]
  ]
  node [
    id 24
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "label1
      "
    ]
  ]
  node [
    id 23
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "stackLimitReached1
      "
    ]
  ]
  node [
    id 22
    graphics [
      type "diamond"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "jf ltuq1 -> label1
      "
    ]
  ]
  node [
    id 21
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "ltuq1
      "
    ]
  ]
  node [
    id 20
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "ldq1
      "
    ]
  ]
  node [
    id 18
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "allocp3
      "
    ]
  ]
  node [
    id 17
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "allocp2
      "
    ]
  ]
  node [
    id 16
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "ldi1
      "
    ]
  ]
  node [
    id 14
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "allocp1
      "
    ]
  ]
  node [
    id 13
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "csn
      "
    ]
  ]
  node [
    id 12
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "tags
      "
    ]
  ]
  node [
    id 11
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "vars
      "
    ]
  ]
  node [
    id 10
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "argc
      "
    ]
  ]
  node [
    id 9
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "paramq7
      "
    ]
  ]
  node [
    id 8
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "paramq6
      "
    ]
  ]
  node [
    id 7
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "env
      "
    ]
  ]
  node [
    id 6
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "paramq5
      "
    ]
  ]
  node [
    id 5
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "paramq4
      "
    ]
  ]
  node [
    id 4
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "paramq3
      "
    ]
  ]
  node [
    id 3
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "paramq2
      "
    ]
  ]
  node [
    id 2
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "paramq1
      "
    ]
  ]
  node [
    id 1
    graphics [
      type "roundrectangle"
    ]
    LabelGraphics [
      alignment "left"
      fontName  "Consolas"
      anchor    "tl"
      text      "start
      "
    ]
  ]
  edge [
    source 164
    target 177
    graphics [
      arrow "last"
      style "solid"
    ]
    LabelGraphics [
      text      "1"
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 29
    target 32
    graphics [
      arrow "last"
      style "solid"
    ]
    LabelGraphics [
      text      "1"
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 22
    target 24
    graphics [
      arrow "last"
      style "solid"
    ]
    LabelGraphics [
      text      "0"
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 22
    target 23
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      text      "1"
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 185
    target 186
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 184
    target 185
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 183
    target 184
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 182
    target 183
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 180
    target 181
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 178
    target 180
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 177
    target 178
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 176
    target 177
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 175
    target 176
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 173
    target 175
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 171
    target 173
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 169
    target 171
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 167
    target 169
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 164
    target 167
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 163
    target 164
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 161
    target 163
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 159
    target 161
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 158
    target 159
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 157
    target 158
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 156
    target 157
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 155
    target 156
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 154
    target 155
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 153
    target 154
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 152
    target 153
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 151
    target 152
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 150
    target 151
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 149
    target 150
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 148
    target 149
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 146
    target 148
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 145
    target 146
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 144
    target 145
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 143
    target 144
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 142
    target 143
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 141
    target 142
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 140
    target 141
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 139
    target 140
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 138
    target 139
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 137
    target 138
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 135
    target 137
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 133
    target 135
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 132
    target 133
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 131
    target 132
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 130
    target 131
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 129
    target 130
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 128
    target 129
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 127
    target 128
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 126
    target 127
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 125
    target 126
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 123
    target 125
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 122
    target 123
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 121
    target 122
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 120
    target 121
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 119
    target 120
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 118
    target 119
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 117
    target 118
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 115
    target 117
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 113
    target 115
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 112
    target 113
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 107
    target 112
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 105
    target 107
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 104
    target 105
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 103
    target 104
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 101
    target 103
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 100
    target 101
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 98
    target 100
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 97
    target 98
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 96
    target 97
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 95
    target 96
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 94
    target 95
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 93
    target 94
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 92
    target 93
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 91
    target 92
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 90
    target 91
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 89
    target 90
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 88
    target 89
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 86
    target 88
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 85
    target 86
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 84
    target 85
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 83
    target 84
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 82
    target 83
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 81
    target 82
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 80
    target 81
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 78
    target 80
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 75
    target 78
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 74
    target 75
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 73
    target 74
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 72
    target 73
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 71
    target 72
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 70
    target 71
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 68
    target 70
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 67
    target 68
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 66
    target 67
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 65
    target 66
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 64
    target 65
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 63
    target 64
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 60
    target 63
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 59
    target 60
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 58
    target 59
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 57
    target 58
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 56
    target 57
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 55
    target 56
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 54
    target 55
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 53
    target 54
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 52
    target 53
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 50
    target 52
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 48
    target 50
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 47
    target 48
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 46
    target 47
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 45
    target 46
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 44
    target 45
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 42
    target 44
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 41
    target 42
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 39
    target 41
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 38
    target 39
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 36
    target 38
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 35
    target 36
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 34
    target 35
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 32
    target 34
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 31
    target 32
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 29
    target 31
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 28
    target 29
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 26
    target 28
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 24
    target 26
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 23
    target 24
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 21
    target 22
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 20
    target 21
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 18
    target 20
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 17
    target 18
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 16
    target 17
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 14
    target 16
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 13
    target 14
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 12
    target 13
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 11
    target 12
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 10
    target 11
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 9
    target 10
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 8
    target 9
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 7
    target 8
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 6
    target 7
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 5
    target 6
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 4
    target 5
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 3
    target 4
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 2
    target 3
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
  edge [
    source 1
    target 2
    graphics [
      arrow "last"
      style "dashed"
      fill "#AAAAAA"
    ]
    LabelGraphics [
      model     "three_center"
      fontStyle "bold"
    ]
  ]
]
