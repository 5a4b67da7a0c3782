#!/usr/bin/env bash
# config_fuzz_seeds.sh FOLDER: writes the configuration-file fuzz target's seeds into FOLDER:
# files of each kind as administrators and packagers write them (comments, CR LF endings, lists,
# sections, tabs), and Debian's own key = value files, each behind the kind byte.
set -euo pipefail
corpus=$1
mkdir -p "$corpus"
i=0
seed() { { printf "$1"; printf '%s' "$2"; } > "$corpus/seed$i"; i=$((i + 1)); }
seed '\x00' '# developer settings
TraceOutputFileEnable=1
TraceOutputFileName = /tmp/kestrel trace.txt
ErrorReportingEnable=yes
MaxWarnings=-20
PreloadSwf=/opt/a.swf?x=1
PreloadSwf=/opt/b.swf
PreloadRobotSwf=/opt/r.swf
AS3Trace=0x7f
FTEShowFontFallbackColor=FF00aa
'
seed '\x01' "$(printf 'SettingsHost = settings.twk.cloud\r\nLocalStorageLimit=3\r\nAVHardwareDisable\t= 1\r\nAVHardwareEnabledDomain=a.example\r\nEnableSocketsTo=b.example\r\nProductDisabled=kestrel,other\r\nProductDownloadBaseUrl=[default] http://d.example/ [kestrel] http://k.example/\r\nLegacyDomainMatching=1\r\nLocalFileLegacyAction=0\r\nThirdPartyStorage=1\r\nAS3JIT=0\r\nAS3Verbose=parse,verify\r\nCodeSignLogFile=x\r\nSilentAutoUpdateServerDomain\r\nScriptStuckTimeout=99999999999\r\n')"
seed '\x02' 'ScreenDPI=144
HeapSoftLimit=  -0
AssetCacheSize=20
FullScreenExitMessage=Press the Escape key	to leave
AdaptRateEnable=true
'
seed '\x15' 'LocalStorageLimit=6
LocalStorageLimit
SettingsHost=
ProductDownloadBaseUrl=[kestrel
'
for f in /etc/adduser.conf /etc/ucf.conf /etc/debconf.conf /etc/gai.conf /etc/nsswitch.conf /etc/mke2fs.conf \
         /etc/ssl/openssl.cnf /etc/sysctl.conf; do
  [[ -f $f ]] || continue
  { printf '\x01'; head -c 6000 "$f"; } > "$corpus/seed$i"
  i=$((i + 1))
done
