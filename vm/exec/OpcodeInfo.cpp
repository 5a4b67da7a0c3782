#include "vm/exec/OpcodeInfo.h"

namespace corvex {

// {operandCount, canThrow, stackEffect, name}
const OpcodeInfo opcodeInfo[256] = {
    {-1, 0,  0, "0x00"},                    // 0x00
    { 0, 0,  0, "bkpt"},                    // 0x01
    { 0, 0,  0, "nop"},                     // 0x02
    { 0, 1, -1, "throw"},                   // 0x03
    { 1, 1,  0, "getsuper"},                // 0x04
    { 1, 1, -2, "setsuper"},                // 0x05
    { 1, 1,  0, "dxns"},                    // 0x06
    { 0, 1, -1, "dxnslate"},                // 0x07
    { 1, 0,  0, "kill"},                    // 0x08
    { 0, 0,  0, "label"},                   // 0x09
    {-1, 0,  0, "DISABLED_lf32x4"},         // 0x0A
    {-1, 0,  0, "DISABLED_sf32x4"},         // 0x0B
    { 1, 1, -2, "ifnlt"},                   // 0x0C
    { 1, 1, -2, "ifnle"},                   // 0x0D
    { 1, 1, -2, "ifngt"},                   // 0x0E
    { 1, 1, -2, "ifnge"},                   // 0x0F
    { 1, 0,  0, "jump"},                    // 0x10
    { 1, 0, -1, "iftrue"},                  // 0x11
    { 1, 0, -1, "iffalse"},                 // 0x12
    { 1, 1, -2, "ifeq"},                    // 0x13
    { 1, 1, -2, "ifne"},                    // 0x14
    { 1, 1, -2, "iflt"},                    // 0x15
    { 1, 1, -2, "ifle"},                    // 0x16
    { 1, 1, -2, "ifgt"},                    // 0x17
    { 1, 1, -2, "ifge"},                    // 0x18
    { 1, 0, -2, "ifstricteq"},              // 0x19
    { 1, 0, -2, "ifstrictne"},              // 0x1A
    { 2, 0, -1, "lookupswitch"},            // 0x1B
    { 0, 1, -1, "pushwith"},                // 0x1C
    { 0, 0,  0, "popscope"},                // 0x1D
    { 0, 1, -1, "nextname"},                // 0x1E
    { 0, 1, -1, "hasnext"},                 // 0x1F
    { 0, 0,  1, "pushnull"},                // 0x20
    { 0, 0,  1, "pushundefined"},           // 0x21
    {-1, 0,  0, "DISABLED_pushfloat"},      // 0x22
    { 0, 1, -1, "nextvalue"},               // 0x23
    { 1, 0,  1, "pushbyte"},                // 0x24
    { 1, 0,  1, "pushshort"},               // 0x25
    { 0, 0,  1, "pushtrue"},                // 0x26
    { 0, 0,  1, "pushfalse"},               // 0x27
    { 0, 0,  1, "pushnan"},                 // 0x28
    { 0, 0, -1, "pop"},                     // 0x29
    { 0, 0,  1, "dup"},                     // 0x2A
    { 0, 0,  0, "swap"},                    // 0x2B
    { 1, 0,  1, "pushstring"},              // 0x2C
    { 1, 0,  1, "pushint"},                 // 0x2D
    { 1, 0,  1, "pushuint"},                // 0x2E
    { 1, 0,  1, "pushdouble"},              // 0x2F
    { 0, 1, -1, "pushscope"},               // 0x30
    { 1, 0,  1, "pushnamespace"},           // 0x31
    { 2, 1,  1, "hasnext2"},                // 0x32
    {-1, 1,  0, "lix8"},                    // 0x33
    {-1, 1,  0, "lix16"},                   // 0x34
    { 0, 1,  0, "li8"},                     // 0x35
    { 0, 1,  0, "li16"},                    // 0x36
    { 0, 1,  0, "li32"},                    // 0x37
    { 0, 1,  0, "lf32"},                    // 0x38
    { 0, 1,  0, "lf64"},                    // 0x39
    { 0, 1, -2, "si8"},                     // 0x3A
    { 0, 1, -2, "si16"},                    // 0x3B
    { 0, 1, -2, "si32"},                    // 0x3C
    { 0, 1, -2, "sf32"},                    // 0x3D
    { 0, 1, -2, "sf64"},                    // 0x3E
    {-1, 0,  0, "0x3F"},                    // 0x3F
    { 1, 1,  1, "newfunction"},             // 0x40
    { 1, 1, -1, "call"},                    // 0x41
    { 1, 1,  0, "construct"},               // 0x42
    { 2, 1,  0, "callmethod"},              // 0x43
    { 2, 1,  0, "callstatic"},              // 0x44
    { 2, 1,  0, "callsuper"},               // 0x45
    { 2, 1,  0, "callproperty"},            // 0x46
    { 0, 0,  0, "returnvoid"},              // 0x47
    { 0, 1, -1, "returnvalue"},             // 0x48
    { 1, 1, -1, "constructsuper"},          // 0x49
    { 2, 1,  0, "constructprop"},           // 0x4A
    {-1, 1,  0, "callsuperid"},             // 0x4B
    { 2, 1,  0, "callproplex"},             // 0x4C
    {-1, 1,  0, "callinterface"},           // 0x4D
    { 2, 1, -1, "callsupervoid"},           // 0x4E
    { 2, 1, -1, "callpropvoid"},            // 0x4F
    { 0, 1,  0, "sxi1"},                    // 0x50
    { 0, 1,  0, "sxi8"},                    // 0x51
    { 0, 1,  0, "sxi16"},                   // 0x52
    { 1, 1,  0, "applytype"},               // 0x53
    {-1, 0,  0, "DISABLED_pushfloat4"},     // 0x54
    { 1, 1,  1, "newobject"},               // 0x55
    { 1, 1,  1, "newarray"},                // 0x56
    { 0, 1,  1, "newactivation"},           // 0x57
    { 1, 1,  0, "newclass"},                // 0x58
    { 1, 1,  0, "getdescendants"},          // 0x59
    { 1, 1,  1, "newcatch"},                // 0x5A
    {-1, 1,  1, "findpropglobalstrict"},    // 0x5B
    {-1, 1,  1, "findpropglobal"},          // 0x5C
    { 1, 1,  1, "findpropstrict"},          // 0x5D
    { 1, 1,  1, "findproperty"},            // 0x5E
    { 1, 1,  1, "finddef"},                 // 0x5F
    { 1, 1,  1, "getlex"},                  // 0x60
    { 1, 1, -2, "setproperty"},             // 0x61
    { 1, 0,  1, "getlocal"},                // 0x62
    { 1, 0, -1, "setlocal"},                // 0x63
    { 0, 0,  1, "getglobalscope"},          // 0x64
    { 1, 0,  1, "getscopeobject"},          // 0x65
    { 1, 1,  0, "getproperty"},             // 0x66
    { 1, 0,  1, "getouterscope"},           // 0x67
    { 1, 1, -2, "initproperty"},            // 0x68
    {-1, 0,  0, "0x69"},                    // 0x69
    { 1, 1,  0, "deleteproperty"},          // 0x6A
    {-1, 0,  0, "0x6B"},                    // 0x6B
    { 1, 1,  0, "getslot"},                 // 0x6C
    { 1, 1, -2, "setslot"},                 // 0x6D
    { 1, 0,  1, "getglobalslot"},           // 0x6E
    { 1, 1, -1, "setglobalslot"},           // 0x6F
    { 0, 1,  0, "convert_s"},               // 0x70
    { 0, 1,  0, "esc_xelem"},               // 0x71
    { 0, 1,  0, "esc_xattr"},               // 0x72
    { 0, 1,  0, "convert_i"},               // 0x73
    { 0, 1,  0, "convert_u"},               // 0x74
    { 0, 1,  0, "convert_d"},               // 0x75
    { 0, 1,  0, "convert_b"},               // 0x76
    { 0, 1,  0, "convert_o"},               // 0x77
    { 0, 1,  0, "checkfilter"},             // 0x78
    {-1, 0,  0, "DISABLED_convert_f"},      // 0x79
    {-1, 0,  0, "DISABLED_unplus"},         // 0x7A
    {-1, 0,  0, "DISABLED_convert_f4"},     // 0x7B
    {-1, 0,  0, "0x7C"},                    // 0x7C
    {-1, 0,  0, "0x7D"},                    // 0x7D
    {-1, 0,  0, "0x7E"},                    // 0x7E
    {-1, 0,  0, "0x7F"},                    // 0x7F
    { 1, 1,  0, "coerce"},                  // 0x80
    { 0, 1,  0, "coerce_b"},                // 0x81
    { 0, 1,  0, "coerce_a"},                // 0x82
    { 0, 1,  0, "coerce_i"},                // 0x83
    { 0, 1,  0, "coerce_d"},                // 0x84
    { 0, 1,  0, "coerce_s"},                // 0x85
    { 1, 1,  0, "astype"},                  // 0x86
    { 0, 1, -1, "astypelate"},              // 0x87
    { 0, 1,  0, "coerce_u"},                // 0x88
    { 0, 1,  0, "coerce_o"},                // 0x89
    {-1, 0,  0, "0x8A"},                    // 0x8A
    {-1, 0,  0, "0x8B"},                    // 0x8B
    {-1, 0,  0, "0x8C"},                    // 0x8C
    {-1, 0,  0, "0x8D"},                    // 0x8D
    {-1, 0,  0, "0x8E"},                    // 0x8E
    {-1, 0,  0, "0x8F"},                    // 0x8F
    { 0, 1,  0, "negate"},                  // 0x90
    { 0, 1,  0, "increment"},               // 0x91
    { 1, 1,  0, "inclocal"},                // 0x92
    { 0, 1,  0, "decrement"},               // 0x93
    { 1, 1,  0, "declocal"},                // 0x94
    { 0, 0,  0, "typeof"},                  // 0x95
    { 0, 0,  0, "not"},                     // 0x96
    { 0, 1,  0, "bitnot"},                  // 0x97
    {-1, 0,  0, "0x98"},                    // 0x98
    {-1, 0,  0, "0x99"},                    // 0x99
    {-1, 0,  0, "0x9A"},                    // 0x9A
    {-1, 0,  0, "0x9B"},                    // 0x9B
    {-1, 0,  0, "0x9C"},                    // 0x9C
    {-1, 0,  0, "0x9D"},                    // 0x9D
    {-1, 0,  0, "0x9E"},                    // 0x9E
    {-1, 0,  0, "0x9F"},                    // 0x9F
    { 0, 1, -1, "add"},                     // 0xA0
    { 0, 1, -1, "subtract"},                // 0xA1
    { 0, 1, -1, "multiply"},                // 0xA2
    { 0, 1, -1, "divide"},                  // 0xA3
    { 0, 1, -1, "modulo"},                  // 0xA4
    { 0, 1, -1, "lshift"},                  // 0xA5
    { 0, 1, -1, "rshift"},                  // 0xA6
    { 0, 1, -1, "urshift"},                 // 0xA7
    { 0, 1, -1, "bitand"},                  // 0xA8
    { 0, 1, -1, "bitor"},                   // 0xA9
    { 0, 1, -1, "bitxor"},                  // 0xAA
    { 0, 1, -1, "equals"},                  // 0xAB
    { 0, 1, -1, "strictequals"},            // 0xAC
    { 0, 1, -1, "lessthan"},                // 0xAD
    { 0, 1, -1, "lessequals"},              // 0xAE
    { 0, 1, -1, "greaterthan"},             // 0xAF
    { 0, 1, -1, "greaterequals"},           // 0xB0
    { 0, 1, -1, "instanceof"},              // 0xB1
    { 1, 1,  0, "istype"},                  // 0xB2
    { 0, 1, -1, "istypelate"},              // 0xB3
    { 0, 1, -1, "in"},                      // 0xB4
    {-1, 0,  0, "0xB5"},                    // 0xB5
    {-1, 0,  0, "0xB6"},                    // 0xB6
    {-1, 0,  0, "0xB7"},                    // 0xB7
    {-1, 0,  0, "0xB8"},                    // 0xB8
    {-1, 0,  0, "0xB9"},                    // 0xB9
    {-1, 0,  0, "0xBA"},                    // 0xBA
    {-1, 0,  0, "0xBB"},                    // 0xBB
    {-1, 0,  0, "0xBC"},                    // 0xBC
    {-1, 0,  0, "0xBD"},                    // 0xBD
    {-1, 0,  0, "0xBE"},                    // 0xBE
    {-1, 0,  0, "0xBF"},                    // 0xBF
    { 0, 1,  0, "increment_i"},             // 0xC0
    { 0, 1,  0, "decrement_i"},             // 0xC1
    { 1, 1,  0, "inclocal_i"},              // 0xC2
    { 1, 1,  0, "declocal_i"},              // 0xC3
    { 0, 1,  0, "negate_i"},                // 0xC4
    { 0, 1, -1, "add_i"},                   // 0xC5
    { 0, 1, -1, "subtract_i"},              // 0xC6
    { 0, 1, -1, "multiply_i"},              // 0xC7
    {-1, 0,  0, "0xC8"},                    // 0xC8
    {-1, 0,  0, "0xC9"},                    // 0xC9
    {-1, 0,  0, "0xCA"},                    // 0xCA
    {-1, 0,  0, "0xCB"},                    // 0xCB
    {-1, 0,  0, "0xCC"},                    // 0xCC
    {-1, 0,  0, "0xCD"},                    // 0xCD
    {-1, 0,  0, "0xCE"},                    // 0xCE
    {-1, 0,  0, "0xCF"},                    // 0xCF
    { 0, 0,  1, "getlocal0"},               // 0xD0
    { 0, 0,  1, "getlocal1"},               // 0xD1
    { 0, 0,  1, "getlocal2"},               // 0xD2
    { 0, 0,  1, "getlocal3"},               // 0xD3
    { 0, 0, -1, "setlocal0"},               // 0xD4
    { 0, 0, -1, "setlocal1"},               // 0xD5
    { 0, 0, -1, "setlocal2"},               // 0xD6
    { 0, 0, -1, "setlocal3"},               // 0xD7
    {-1, 0,  0, "0xD8"},                    // 0xD8
    {-1, 0,  0, "0xD9"},                    // 0xD9
    {-1, 0,  0, "0xDA"},                    // 0xDA
    {-1, 0,  0, "0xDB"},                    // 0xDB
    {-1, 0,  0, "0xDC"},                    // 0xDC
    {-1, 0,  0, "0xDD"},                    // 0xDD
    {-1, 0,  0, "0xDE"},                    // 0xDE
    {-1, 0,  0, "0xDF"},                    // 0xDF
    {-1, 0,  0, "0xE0"},                    // 0xE0
    {-1, 0,  0, "0xE1"},                    // 0xE1
    {-1, 0,  0, "0xE2"},                    // 0xE2
    {-1, 0,  0, "0xE3"},                    // 0xE3
    {-1, 0,  0, "0xE4"},                    // 0xE4
    {-1, 0,  0, "0xE5"},                    // 0xE5
    {-1, 0,  0, "0xE6"},                    // 0xE6
    {-1, 0,  0, "0xE7"},                    // 0xE7
    {-1, 0,  0, "0xE8"},                    // 0xE8
    {-1, 0,  0, "0xE9"},                    // 0xE9
    {-1, 0,  0, "0xEA"},                    // 0xEA
    {-1, 0,  0, "0xEB"},                    // 0xEB
    {-1, 0,  0, "0xEC"},                    // 0xEC
    {-1, 0,  0, "0xED"},                    // 0xED
    {-1, 0,  0, "0xEE"},                    // 0xEE
    { 4, 1,  0, "debug"},                   // 0xEF
    { 1, 1,  0, "debugline"},               // 0xF0
    { 1, 1,  0, "debugfile"},               // 0xF1
    { 1, 0,  0, "bkptline"},                // 0xF2
    { 0, 0,  0, "timestamp"},               // 0xF3
    {-1, 1,  0, "restargc"},                // 0xF4
    {-1, 1,  0, "restarg"},                 // 0xF5
    {-1, 0,  0, "0xF6"},                    // 0xF6
    {-1, 0,  0, "0xF7"},                    // 0xF7
    {-1, 0,  0, "0xF8"},                    // 0xF8
    {-1, 0,  0, "0xF9"},                    // 0xF9
    {-1, 0,  0, "0xFA"},                    // 0xFA
    {-1, 0,  0, "0xFB"},                    // 0xFB
    {-1, 0,  0, "0xFC"},                    // 0xFC
    {-1, 0,  0, "0xFD"},                    // 0xFD
    {-1, 0,  0, "0xFE"},                    // 0xFE
    {-1, 0,  0, "0xFF"},                    // 0xFF
};

}  // namespace corvex
