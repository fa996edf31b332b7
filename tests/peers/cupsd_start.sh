#!/bin/sh
# A private CUPS scheduler for print tests: configuration, spool and logs under $1, listening on
# the unix socket $1/run/cups.sock only (CUPS_SERVER=$1/run/cups.sock), with a pass-through PPD
# at $1/passthru.ppd whose queues copy every job (raw bytes, text, PDF) unchanged to their file
# device. The scheduler runs in the foreground as this process, so the caller stops it by pid.
set -e
T=$1
[ -n "$T" ] || { echo "usage: $0 DIR" >&2; exit 2; }
mkdir -p "$T/etc/ppd" "$T/spool/tmp" "$T/cache" "$T/run" "$T/log" "$T/out"
chmod 755 "$T" "$T/out"
chown root:lp "$T/spool" "$T/spool/tmp" "$T/cache"
chmod 0710 "$T/spool"; chmod 1770 "$T/spool/tmp"; chmod 0770 "$T/cache"
cat > "$T/etc/cups-files.conf" <<CFG
FileDevice Yes
ServerRoot $T/etc
RequestRoot $T/spool
TempDir $T/spool/tmp
CacheDir $T/cache
StateDir $T/run
ErrorLog $T/log/error_log
AccessLog $T/log/access_log
PageLog $T/log/page_log
User lp
Group lp
SystemGroup root
CFG
printf 'LogLevel info\nListen %s/run/cups.sock\nBrowsing No\nBrowseLocalProtocols none\nWebInterface No\nDefaultAuthType None\n<Location />\n Order allow,deny\n Allow from @LOCAL\n</Location>\n<Policy default>\n <Limit All>\n  Order deny,allow\n </Limit>\n</Policy>\n' "$T" > "$T/etc/cupsd.conf"
cat > "$T/passthru.ppd" <<'PPD'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "PASSTHRU.PPD"
*Manufacturer: "Test"
*Product: "(Passthru)"
*ModelName: "Passthru capture"
*ShortNickName: "Passthru capture"
*NickName: "Passthru capture"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*cupsVersion: 2.4
*cupsFilter: "application/vnd.cups-raw 0 gziptoany"
*cupsFilter: "application/octet-stream 0 gziptoany"
*cupsFilter: "application/pdf 0 gziptoany"
*cupsFilter: "text/plain 0 gziptoany"
*OpenUI *PageSize: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: ""
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
PPD
cupsd -t -c "$T/etc/cupsd.conf" -s "$T/etc/cups-files.conf" >/dev/null 2>&1
exec cupsd -f -c "$T/etc/cupsd.conf" -s "$T/etc/cups-files.conf"
