/*
 * Maps character set names to numeric code pages. The data is one packed byte string in which each
 * entry is a two-byte code page followed by a name, so entries vary in length and can only be
 * walked from the start. CreateCharsetTable makes that walk once and puts every name into a hash
 * table, LookupCharset then answers from the hash table, and DeleteCharsetTable tears it down. The
 * caller owns the pointer to the table and passes its address to all three. Nothing here takes a
 * lock.
 */
#include "core/CharsetTable.h"

#include <new>

#include "core/HashTable.h"
#include "gc/FixedMalloc.h"

namespace {

// Entries of {big-endian code page, NUL-terminated lower-case name}, ended by
// a code page of 0.
const char kCharsets[] =
    // 20127
    "\x4E\x9F" "us-ascii\0" "\x4E\x9F" "iso-ir-6\0" "\x4E\x9F" "ansi_x3.4-1968\0" "\x4E\x9F" "ansi_x3.4-1986\0" "\x4E\x9F" "iso_646.irv:1991\0" "\x4E\x9F" "ascii\0" "\x4E\x9F" "iso646-us\0" "\x4E\x9F" "us\0" "\x4E\x9F" "ibm367\0" "\x4E\x9F" "cp367\0" "\x4E\x9F" "csascii\0" "\x4E\x9F" "iso-ir-6us\0"
    // 950
    "\x03\xB6" "big5\0" "\x03\xB6" "csbig5\0" "\x03\xB6" "cn-big5\0" "\x03\xB6" "x-x-big5\0" "\x03\xB6" "big5-hkscs\0"
    // 20106
    "\x4E\x8A" "iso-ir-21\0" "\x4E\x8A" "din_66003\0" "\x4E\x8A" "de\0" "\x4E\x8A" "iso646-de\0" "\x4E\x8A" "csiso21german\0" "\x4E\x8A" "x-ia5-german\0"
    // 51949
    "\xCA\xED" "euc-kr\0" "\xCA\xED" "cseuckr\0"
    // 51932
    "\xCA\xDC" "euc-jp\0" "\xCA\xDC" "extended_unix_code_packed_format_for_japanese\0" "\xCA\xDC" "cseucpkdfmtjapanese\0" "\xCA\xDC" "x-euc-jp\0" "\xCA\xDC" "x-euc\0"
    // 54936
    "\xD6\x98" "gb18030\0"
    // 936
    "\x03\xA8" "gb2312\0" "\x03\xA8" "csgb2312\0" "\x03\xA8" "csgb231280\0" "\x03\xA8" "gb2312-80\0" "\x03\xA8" "gb231280\0" "\x03\xA8" "cn-gb\0" "\x03\xA8" "iso-ir-58\0" "\x03\xA8" "gb_2312-80\0" "\x03\xA8" "chinese\0" "\x03\xA8" "csiso58gb231280\0" "\x03\xA8" "gbk\0" "\x03\xA8" "cp936\0" "\x03\xA8" "ms936\0" "\x03\xA8" "windows-936\0"
    // 52936
    "\xCE\xC8" "hz-gb-2312\0"
    // 20838
    "\x51\x66" "ibm-thai\0" "\x51\x66" "csibmthai\0" "\x51\x66" "x-ebcdic-thai\0"
    // 858
    "\x03\x5A" "ibm00858\0" "\x03\x5A" "ccsid00858\0" "\x03\x5A" "cp00858\0" "\x03\x5A" "pc-multilingual-850+euro\0"
    // 20924
    "\x51\xBC" "ibm00924\0" "\x51\xBC" "ccsid00924\0" "\x51\xBC" "cp00924\0" "\x51\xBC" "ebcdic-latin9--euro\0"
    // 1140
    "\x04\x74" "ibm01140\0" "\x04\x74" "ccsid01140\0" "\x04\x74" "cp01140\0" "\x04\x74" "ebcdic-us-37+euro\0" "\x04\x74" "x-ebcdic-cp-us-euro\0"
    // 1141
    "\x04\x75" "ibm01141\0" "\x04\x75" "ccsid01141\0" "\x04\x75" "cp01141\0" "\x04\x75" "ebcdic-de-273+euro\0" "\x04\x75" "x-ebcdic-germany-euro\0"
    // 1142
    "\x04\x76" "ibm01142\0" "\x04\x76" "ccsid01142\0" "\x04\x76" "cp01142\0" "\x04\x76" "ebcdic-dk-277+euro\0" "\x04\x76" "ebcdic-no-277+euro\0" "\x04\x76" "x-ebcdic-denmarknorway-euro\0"
    // 1143
    "\x04\x77" "ibm01143\0" "\x04\x77" "ccsid01143\0" "\x04\x77" "cp01143\0" "\x04\x77" "ebcdic-fi-278+euro\0" "\x04\x77" "ebcdic-se-278+euro\0" "\x04\x77" "x-ebcdic-france\0" "\x04\x77" "x-ebcdic-finlandsweden-euro\0"
    // 1144
    "\x04\x78" "ibm01144\0" "\x04\x78" "ccsid01144\0" "\x04\x78" "cp01144\0" "\x04\x78" "ebcdic-it-280+euro\0" "\x04\x78" "x-ebcdic-italy-euro\0"
    // 1145
    "\x04\x79" "ibm01145\0" "\x04\x79" "ccsid01145\0" "\x04\x79" "cp01145\0" "\x04\x79" "ebcdic-es-284+euro\0" "\x04\x79" "x-ebcdic-spain-euro\0"
    // 1146
    "\x04\x7A" "ibm01146\0" "\x04\x7A" "ccsid01146\0" "\x04\x7A" "cp01146\0" "\x04\x7A" "ebcdic-gb-285+euro\0" "\x04\x7A" "x-ebcdic-uk-euro\0"
    // 1147
    "\x04\x7B" "ibm01147\0" "\x04\x7B" "ccsid01147\0" "\x04\x7B" "cp01147\0" "\x04\x7B" "ebcdic-fr-297+euro\0" "\x04\x7B" "x-ebcdic-france-euro\0"
    // 1148
    "\x04\x7C" "ibm01148\0" "\x04\x7C" "ccsid01148\0" "\x04\x7C" "cp01148\0" "\x04\x7C" "ebcdic-international-500+euro\0" "\x04\x7C" "x-ebcdic-international-euro\0"
    // 1149
    "\x04\x7D" "ibm01149\0" "\x04\x7D" "ccsid01149\0" "\x04\x7D" "cp01149\0" "\x04\x7D" "ebcdic-is-871+euro\0" "\x04\x7D" "x-ebcdic-icelandic-euro\0"
    // 37
    "\x00\x25" "ibm037\0" "\x00\x25" "cp037\0" "\x00\x25" "ebcdic-cp-us\0" "\x00\x25" "ebcdic-cp-ca\0" "\x00\x25" "ebcdic-cp-wt\0" "\x00\x25" "ebcdic-cp-nl\0" "\x00\x25" "csibm037\0"
    // 1026
    "\x04\x02" "ibm1026\0" "\x04\x02" "cp1026\0" "\x04\x02" "csibm1026\0"
    // 20273
    "\x4F\x31" "ibm273\0" "\x4F\x31" "cp273\0" "\x4F\x31" "csibm273\0" "\x4F\x31" "x-ebcdic-germany\0"
    // 20277
    "\x4F\x35" "ibm277\0" "\x4F\x35" "ebcdic-cp-dk\0" "\x4F\x35" "ebcdic-cp-no\0" "\x4F\x35" "csibm277\0" "\x4F\x35" "x-ebcdic-denmarknorway\0"
    // 20278
    "\x4F\x36" "ibm278\0" "\x4F\x36" "cp278\0" "\x4F\x36" "ebcdic-cp-fi\0" "\x4F\x36" "ebcdic-cp-se\0" "\x4F\x36" "csibm278\0" "\x4F\x36" "x-ebcdic-finlandsweden\0"
    // 20280
    "\x4F\x38" "ibm280\0" "\x4F\x38" "cp280\0" "\x4F\x38" "ebcdic-cp-it\0" "\x4F\x38" "csibm280\0" "\x4F\x38" "x-ebcdic-italy\0"
    // 20284
    "\x4F\x3C" "ibm284\0" "\x4F\x3C" "cp284\0" "\x4F\x3C" "ebcdic-cp-es\0" "\x4F\x3C" "csibm284\0" "\x4F\x3C" "x-ebcdic-spain\0"
    // 20285
    "\x4F\x3D" "ibm285\0" "\x4F\x3D" "cp285\0" "\x4F\x3D" "ebcdic-cp-gb\0" "\x4F\x3D" "csibm285\0" "\x4F\x3D" "x-ebcdic-uk\0"
    // 20290
    "\x4F\x42" "ibm290\0" "\x4F\x42" "cp290\0" "\x4F\x42" "ebcdic-jp-kana\0" "\x4F\x42" "csibm290\0" "\x4F\x42" "x-ebcdic-japanesekatakana\0"
    // 20297
    "\x4F\x49" "ibm297\0" "\x4F\x49" "cp297\0" "\x4F\x49" "ebcdic-cp-fr\0" "\x4F\x49" "csibm297\0"
    // 20420
    "\x4F\xC4" "ibm420\0" "\x4F\xC4" "cp420\0" "\x4F\xC4" "ebcdic-cp-ar1\0" "\x4F\xC4" "csibm420\0" "\x4F\xC4" "x-ebcdic-arabic\0"
    // 20423
    "\x4F\xC7" "ibm423\0" "\x4F\xC7" "cp423\0" "\x4F\xC7" "ebcdic-cp-gr\0" "\x4F\xC7" "csibm423\0" "\x4F\xC7" "x-ebcdic-greek\0"
    // 20424
    "\x4F\xC8" "ibm424\0" "\x4F\xC8" "cp424\0" "\x4F\xC8" "ebcdic-cp-he\0" "\x4F\xC8" "csibm424\0" "\x4F\xC8" "x-ebcdic-hebrew\0"
    // 437
    "\x01\xB5" "ibm437\0" "\x01\xB5" "cp437\0" "\x01\xB5" "437\0" "\x01\xB5" "cspc8codepage437\0" "\x01\xB5" "codepage437\0" "\x01\xB5" "cspc8\0"
    // 500
    "\x01\xF4" "ibm500\0" "\x01\xF4" "cp500\0" "\x01\xF4" "ebcdic-cp-be\0" "\x01\xF4" "ebcdic-cp-ch\0" "\x01\xF4" "csibm500\0"
    // 775
    "\x03\x07" "ibm775\0" "\x03\x07" "cp775\0" "\x03\x07" "cspc775baltic\0"
    // 850
    "\x03\x52" "ibm850\0" "\x03\x52" "cp850\0" "\x03\x52" "850\0" "\x03\x52" "cspc850multilingual\0"
    // 852
    "\x03\x54" "ibm852\0" "\x03\x54" "cp852\0" "\x03\x54" "852\0" "\x03\x54" "cspcp852\0"
    // 855
    "\x03\x57" "ibm855\0" "\x03\x57" "cp855\0" "\x03\x57" "855\0" "\x03\x57" "csibm855\0"
    // 857
    "\x03\x59" "ibm857\0" "\x03\x59" "cp857\0" "\x03\x59" "857\0" "\x03\x59" "csibm857\0"
    // 860
    "\x03\x5C" "ibm860\0" "\x03\x5C" "cp860\0" "\x03\x5C" "860\0" "\x03\x5C" "csibm860\0"
    // 861
    "\x03\x5D" "ibm861\0" "\x03\x5D" "cp861\0" "\x03\x5D" "861\0" "\x03\x5D" "cp-is\0" "\x03\x5D" "csibm861\0"
    // 862
    "\x03\x5E" "ibm862\0" "\x03\x5E" "cp862\0" "\x03\x5E" "862\0" "\x03\x5E" "cspc862latinhebrew\0" "\x03\x5E" "dos-862\0"
    // 863
    "\x03\x5F" "ibm863\0" "\x03\x5F" "cp863\0" "\x03\x5F" "863\0" "\x03\x5F" "csibm863\0"
    // 864
    "\x03\x60" "ibm864\0" "\x03\x60" "cp864\0" "\x03\x60" "csibm864\0"
    // 865
    "\x03\x61" "ibm865\0" "\x03\x61" "cp865\0" "\x03\x61" "865\0" "\x03\x61" "csibm865\0"
    // 866
    "\x03\x62" "ibm866\0" "\x03\x62" "cp866\0" "\x03\x62" "866\0" "\x03\x62" "csibm866\0"
    // 869
    "\x03\x65" "ibm869\0" "\x03\x65" "cp869\0" "\x03\x65" "869\0" "\x03\x65" "cp-gr\0" "\x03\x65" "csibm869\0"
    // 870
    "\x03\x66" "ibm870\0" "\x03\x66" "cp870\0" "\x03\x66" "ebcdic-cp-roece\0" "\x03\x66" "ebcdic-cp-yu\0" "\x03\x66" "csibm870\0"
    // 20871
    "\x51\x87" "ibm871\0" "\x51\x87" "cp871\0" "\x51\x87" "ebcdic-cp-is\0" "\x51\x87" "csibm871\0" "\x51\x87" "x-ebcdic-icelandic\0"
    // 20880
    "\x51\x90" "ibm880\0" "\x51\x90" "cp880\0" "\x51\x90" "ebcdic-cyrillic\0" "\x51\x90" "csibm880\0" "\x51\x90" "x-ebcdic-cyrillicrussian\0"
    // 20905
    "\x51\xA9" "ibm905\0" "\x51\xA9" "cp905\0" "\x51\xA9" "ebcdic-cp-tr\0" "\x51\xA9" "csibm905\0" "\x51\xA9" "x-ebcdic-turkish\0"
    // 1200
    "\x04\xB0" "iso-10646-ucs-2\0" "\x04\xB0" "csunicode\0" "\x04\xB0" "unicode\0" "\x04\xB0" "utf-16\0" "\x04\xB0" "utf-16le\0"
    // 50220
    "\xC4\x2C" "iso-2022-jp\0" "\xC4\x2C" "csiso2022jp\0"
    // 50225
    "\xC4\x31" "iso-2022-kr\0" "\xC4\x31" "csiso2022kr\0"
    // 28603
    "\x6F\xBB" "iso-8859-13\0"
    // 28605
    "\x6F\xBD" "iso-8859-15\0" "\x6F\xBD" "iso_8859-15\0" "\x6F\xBD" "latin-9\0" "\x6F\xBD" "l9\0" "\x6F\xBD" "latin9\0"
    // 20105
    "\x4E\x89" "iso-ir-2\0" "\x4E\x89" "iso_646.irv:1983\0" "\x4E\x89" "irv\0" "\x4E\x89" "csiso2intlrefversion\0" "\x4E\x89" "x-ia5\0"
    // 28591
    "\x6F\xAF" "iso-8859-1\0" "\x6F\xAF" "iso-ir-100\0" "\x6F\xAF" "iso_8859-1:1987\0" "\x6F\xAF" "iso_8859-1\0" "\x6F\xAF" "latin1\0" "\x6F\xAF" "l1\0" "\x6F\xAF" "ibm819\0" "\x6F\xAF" "cp819\0" "\x6F\xAF" "csisolatin1\0" "\x6F\xAF" "iso8859-1\0"
    // 28592
    "\x6F\xB0" "iso-8859-2\0" "\x6F\xB0" "iso-ir-101\0" "\x6F\xB0" "iso_8859-2:1987\0" "\x6F\xB0" "iso_8859-2\0" "\x6F\xB0" "latin2\0" "\x6F\xB0" "l2\0" "\x6F\xB0" "csisolatin2\0" "\x6F\xB0" "iso8859-2\0"
    // 28593
    "\x6F\xB1" "iso-8859-3\0" "\x6F\xB1" "iso-ir-109\0" "\x6F\xB1" "iso_8859-3:1988\0" "\x6F\xB1" "iso_8859-3\0" "\x6F\xB1" "latin3\0" "\x6F\xB1" "l3\0" "\x6F\xB1" "csisolatin3\0"
    // 28594
    "\x6F\xB2" "iso-8859-4\0" "\x6F\xB2" "iso-ir-110\0" "\x6F\xB2" "iso_8859-4:1988\0" "\x6F\xB2" "iso_8859-4\0" "\x6F\xB2" "latin4\0" "\x6F\xB2" "l4\0" "\x6F\xB2" "csisolatin4\0"
    // 28595
    "\x6F\xB3" "iso-8859-5\0" "\x6F\xB3" "iso-ir-144\0" "\x6F\xB3" "iso_8859-5:1988\0" "\x6F\xB3" "iso_8859-5\0" "\x6F\xB3" "cyrillic\0" "\x6F\xB3" "csisolatincyrillic\0"
    // 28596
    "\x6F\xB4" "iso-8859-6\0" "\x6F\xB4" "iso-ir-127\0" "\x6F\xB4" "iso_8859-6:1987\0" "\x6F\xB4" "iso_8859-6\0" "\x6F\xB4" "ecma-114\0" "\x6F\xB4" "asmo-708\0" "\x6F\xB4" "arabic\0" "\x6F\xB4" "csisolatinarabic\0"
    // 28597
    "\x6F\xB5" "iso-8859-7\0" "\x6F\xB5" "iso-ir-126\0" "\x6F\xB5" "iso_8859-7:1987\0" "\x6F\xB5" "iso_8859-7\0" "\x6F\xB5" "elot_928\0" "\x6F\xB5" "ecma-118\0" "\x6F\xB5" "greek\0" "\x6F\xB5" "greek8\0" "\x6F\xB5" "csisolatingreek\0"
    // 38598
    "\x96\xC6" "iso-8859-8-i\0" "\x96\xC6" "iso_8859-8-i\0" "\x96\xC6" "csiso88598i\0"
    // 28598
    "\x6F\xB6" "iso-8859-8\0" "\x6F\xB6" "iso-ir-138\0" "\x6F\xB6" "iso_8859-8:1988\0" "\x6F\xB6" "iso_8859-8\0" "\x6F\xB6" "hebrew\0" "\x6F\xB6" "csisolatinhebrew\0" "\x6F\xB6" "logical\0" "\x6F\xB6" "visual\0"
    // 28599
    "\x6F\xB7" "iso-8859-9\0" "\x6F\xB7" "iso-ir-148\0" "\x6F\xB7" "iso_8859-9:1989\0" "\x6F\xB7" "iso_8859-9\0" "\x6F\xB7" "latin5\0" "\x6F\xB7" "l5\0" "\x6F\xB7" "csisolatin5\0"
    // 20866
    "\x51\x82" "koi8-r\0" "\x51\x82" "cskoi8r\0" "\x51\x82" "koi8\0" "\x51\x82" "koi\0" "\x51\x82" "koi8r\0"
    // 21866
    "\x55\x6A" "koi8-u\0" "\x55\x6A" "koi8-ru\0"
    // 949
    "\x03\xB5" "iso-ir-149\0" "\x03\xB5" "ks_c_5601-1987\0" "\x03\xB5" "ks_c_5601-1989\0" "\x03\xB5" "ksc_5601\0" "\x03\xB5" "korean\0" "\x03\xB5" "csksc56011987\0" "\x03\xB5" "ks_c_5601_1987\0" "\x03\xB5" "ksc5601\0" "\x03\xB5" "ks_c_5601\0"
    // 10000
    "\x27\x10" "macintosh\0" "\x27\x10" "mac\0" "\x27\x10" "csmacintosh\0"
    // 20108
    "\x4E\x8C" "iso-ir-60\0" "\x4E\x8C" "ns_4551-1\0" "\x4E\x8C" "iso646-no\0" "\x4E\x8C" "no\0" "\x4E\x8C" "csiso60danishnorwegian\0" "\x4E\x8C" "csiso60norwegian1\0" "\x4E\x8C" "x-ia5-norwegian\0"
    // 20107
    "\x4E\x8B" "iso-ir-10\0" "\x4E\x8B" "sen_850200_b\0" "\x4E\x8B" "fi\0" "\x4E\x8B" "iso646-fi\0" "\x4E\x8B" "iso646-se\0" "\x4E\x8B" "se\0" "\x4E\x8B" "csiso10swedish\0" "\x4E\x8B" "x-ia5-swedish\0"
    // 932
    "\x03\xA4" "shift_jis\0" "\x03\xA4" "ms_kanji\0" "\x03\xA4" "csshiftjis\0" "\x03\xA4" "shift-jis\0" "\x03\xA4" "x-ms-cp932\0" "\x03\xA4" "x-sjis\0" "\x03\xA4" "windows-31j\0" "\x03\xA4" "cswindows31j\0"
    // 874
    "\x03\x6A" "tis-620\0" "\x03\x6A" "windows-874\0" "\x03\x6A" "iso-8859-11\0" "\x03\x6A" "dos-874\0"
    // 65000
    "\xFD\xE8" "unicode-1-1-utf-7\0" "\xFD\xE8" "csunicode11utf7\0" "\xFD\xE8" "x-unicode-2-0-utf-7\0" "\xFD\xE8" "utf-7\0"
    // 1201
    "\x04\xB1" "utf-16be\0" "\x04\xB1" "unicodefffe\0"
    // 65001
    "\xFD\xE9" "utf-8\0" "\xFD\xE9" "unicode-2-0-utf-8\0" "\xFD\xE9" "unicode-1-1-utf-8\0" "\xFD\xE9" "x-unicode-2-0-utf-8\0"
    // 1250
    "\x04\xE2" "windows-1250\0" "\x04\xE2" "x-cp1250\0"
    // 1251
    "\x04\xE3" "windows-1251\0" "\x04\xE3" "x-cp1251\0"
    // 1252
    "\x04\xE4" "windows-1252\0" "\x04\xE4" "x-ansi\0"
    // 1253
    "\x04\xE5" "windows-1253\0"
    // 1254
    "\x04\xE6" "windows-1254\0"
    // 1255
    "\x04\xE7" "windows-1255\0"
    // 1256
    "\x04\xE8" "windows-1256\0" "\x04\xE8" "cp1256\0"
    // 1257
    "\x04\xE9" "windows-1257\0"
    // 1258
    "\x04\xEA" "windows-1258\0"
    // 720
    "\x02\xD0" "dos-720\0"
    // 51936
    "\xCA\xE0" "euc-cn\0" "\xCA\xE0" "x-euc-cn\0"
    // 737
    "\x02\xE1" "ibm737\0"
    // 1361
    "\x05\x51" "johab\0"
    // 20000
    "\x4E\x20" "x-chinese-cns\0"
    // 20002
    "\x4E\x22" "x-chinese-eten\0"
    // 21025
    "\x52\x21" "x-ebcdic-cyrillicserbianbulgarian\0"
    // 875
    "\x03\x6B" "x-ebcdic-greekmodern\0"
    // 50939
    "\xC6\xFB" "x-ebcdic-japaneseandjapaneselatin\0"
    // 50930
    "\xC6\xF2" "x-ebcdic-japaneseandkana\0"
    // 50931
    "\xC6\xF3" "x-ebcdic-japaneseanduscanada\0"
    // 50933
    "\xC6\xF5" "x-ebcdic-koreanandkoreanextended\0"
    // 20833
    "\x51\x61" "x-ebcdic-koreanextended\0"
    // 50935
    "\xC6\xF7" "x-ebcdic-simplifiedchinese\0"
    // 50937
    "\xC6\xF9" "x-ebcdic-traditionalchinese\0"
    // 29001
    "\x71\x49" "x-europa\0"
    // 57006
    "\xDE\xAE" "x-iscii-as\0"
    // 57003
    "\xDE\xAB" "x-iscii-be\0"
    // 57002
    "\xDE\xAA" "x-iscii-de\0"
    // 57010
    "\xDE\xB2" "x-iscii-gu\0"
    // 57008
    "\xDE\xB0" "x-iscii-ka\0"
    // 57009
    "\xDE\xB1" "x-iscii-ma\0"
    // 57007
    "\xDE\xAF" "x-iscii-or\0"
    // 57011
    "\xDE\xB3" "x-iscii-pa\0"
    // 57004
    "\xDE\xAC" "x-iscii-ta\0"
    // 57005
    "\xDE\xAD" "x-iscii-te\0"
    // 10004
    "\x27\x14" "x-mac-arabic\0"
    // 10029
    "\x27\x2D" "x-mac-ce\0"
    // 10008
    "\x27\x18" "x-mac-chinesesimp\0"
    // 10002
    "\x27\x12" "x-mac-chinesetrad\0"
    // 10007
    "\x27\x17" "x-mac-cyrillic\0"
    // 10006
    "\x27\x16" "x-mac-greek\0"
    // 10005
    "\x27\x15" "x-mac-hebrew\0"
    // 10079
    "\x27\x5F" "x-mac-icelandic\0"
    // 10001
    "\x27\x11" "x-mac-japanese\0"
    // 10003
    "\x27\x13" "x-mac-korean\0"
    // 10081
    "\x27\x61" "x-mac-turkish\0"
    "\x00\x00";

}  // namespace

// Builds the table and hands it over through out. The old content of *out is overwritten without
// being looked at, so a holder that already has a table must go through DeleteCharsetTable first.
// The pointer is stored before the names are inserted, so the holder should not be shared with
// another thread until this returns. To add a name, put a new entry ahead of the closing zero code
// page in the packed string; no count or index has to be kept in step with it.
void CreateCharsetTable(StringHashTable** out) {
    // Storage and construction are separate steps here, so the table cannot be given back with
    // plain delete; DeleteCharsetTable undoes both steps in reverse, against this same partition.
    void* mem = corvex::FixedMalloc::allocInPartition(sizeof(StringHashTable), corvex::FixedMalloc::kZero, corvex::FixedMalloc::kDefault);
    StringHashTable* table = new (mem) StringHashTable(15, 0);
    *out = table;
    // The packed data begins with this same name and number, so the pair is inserted twice. Both
    // inserts agree on 20127, and if either of the two is changed the other has to follow.
    table->Insert("us-ascii", 20127);
    // Read as unsigned bytes because many code pages have a first byte of 0x80 or more. For euc-kr
    // the bytes 0xCA and 0xED give 202 * 256 + 237 = 51949; with a signed char the same bytes
    // would be taken as negative numbers and the result would be wrong.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(kCharsets);
    // The two bytes are combined high byte first, whatever the byte order of the machine. The end
    // is recognized by the whole number being 0, not by a zero first byte: code page 37 is stored
    // as 0x00 0x25 and must not stop the walk. It follows that 0 cannot be used as the code page
    // of an entry.
    for (unsigned codePage = (p[0] << 8) | p[1]; codePage != 0; codePage = (p[0] << 8) | p[1]) {
        // The name is used where it lies, ended by its own NUL. It points into a constant array
        // with static storage, so it stays valid for as long as the program runs, longer than any
        // table built from it.
        const char* name = reinterpret_cast<const char*>(p + 2);
        // Several names may carry the same number, as "latin1", "l1" and "cp819" all do with
        // 28591. The mapping therefore runs from name to code page, and there is no single name to
        // get back from a number.
        table->Insert(name, codePage);
        // The code page bytes are stepped over before the search for the NUL, because one of them
        // can be zero itself. Starting the search at the entry's first byte would stop at once on
        // code page 37 and lose the alignment of everything after it.
        p += 2;
        while (*p) ++p;
        // Moves past the NUL onto the next entry's code page. The entry "us" thus takes 2 + 2 + 1
        // = 5 bytes in all. A name without its NUL would run into the following code page and
        // spoil the rest of the walk.
        ++p;
    }
}

// Destroys the table and empties the holder. A second call with the same holder does nothing, and
// LookupCharset on it then returns -1. Another copy of the table pointer is not cleared and must
// not be used afterwards. Since no lock is taken, the caller has to see to it that no lookup is
// still running on the table.
void DeleteCharsetTable(StringHashTable** holder) {
    // Accepts a null holder as well as one that was never filled, provided the latter was set to
    // null.
    if (!holder || !*holder) return;
    StringHashTable* table = *holder;
    *holder = nullptr;
    // The destructor has to run while the memory is still held, so that the table can release what
    // it owns before its own storage goes back to the partition.
    table->~StringHashTable();
    corvex::FixedMalloc::freeInPartition(table, corvex::FixedMalloc::kDefault);
}

// Returns the code page for name, or -1 when there is no table, no name or no such entry. Stored
// code pages come from two bytes and are not 0, so they lie between 1 and 65535 and cannot be
// mistaken for -1. The names in the data are lower-case, and name is passed on as it was given,
// without folding case or trimming blanks here. "utf-8" gives 65001.
int32_t LookupCharset(StringHashTable** holder, const char* name) {
    if (!holder || !*holder || !name) return -1;
    // Left without a value on purpose of the next line: it is read only after Lookup has reported
    // a hit. It has pointer width because that is what the table hands back.
    uintptr_t codePage;
    // Narrowing to int32_t loses nothing, as no stored number needs more than 16 bits.
    return (*holder)->Lookup(name, &codePage) ? static_cast<int32_t>(codePage) : -1;
}
