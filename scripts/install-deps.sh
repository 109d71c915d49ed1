#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need, then the interface's npm
# packages from the committed lock file. Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git ca-certificates
  # compiler cache: rebuilds in other clones and worktrees of the tree reuse objects
  ccache
  # a fast linker for the large test binaries (without it CMakeLists.txt takes mold, then GNU ld)
  lld
  # core libraries
  libsqlite3-dev libicu-dev libfmt-dev libssl-dev libuchardet-dev libbrotli-dev
  # web access: the page-cleaning expressions
  libre2-dev
  # document conversion: HTML, CommonMark, and pdftotext for the PDF text child process
  libgumbo-dev libcmark-dev poppler-utils
  # file metadata: PDF objects and audio and video tags; exiftool writes the EXIF test photographs
  libqpdf-dev libtag1-dev libimage-exiftool-perl
  # the office tool: rendering a PDF page to PNG, and fast whole-buffer deflate for its saves
  libpoppler-cpp-dev libpng-dev libdeflate-dev
  # previews and barcode scans: libtiff for the TIFF fallback (libvips is named below), barcodes;
  # the tests draw codes with qrencode and zint, put images in PDFs with img2pdf and write raw
  # TIFF files with raw2tiff
  libtiff-dev libzxing-dev qrencode zint img2pdf libtiff-tools
  # zip and workbook readers
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libpugixml-dev libexpat1-dev
  # test host, tests and benchmarks
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev curl
  # the JSON benchmark's second reference reader
  libsimdjson-dev
  # HTTP client (ffmpeg downloads, update checks, installer downloads)
  libcurl4-openssl-dev
  # desktop integration: the system opener (gio, xdg-open), printing (lp), the session bus
  libglib2.0-bin xdg-utils cups-client dbus-daemon
  # media jobs, and the clipboard's peer in the display tests
  ffmpeg xclip
  # real texts for the summary tests: Chinese manual pages
  manpages-zh
  # Chinese and English texts for the search tests (fortune files)
  fortunes-zh fortunes-min
  # the Unicode data files: the summary tests, the extraction records' blank tests (White_Space)
  # and the store-name test of the login vault
  unicode-data
  # the fake office tool of the data table tests edits workbooks with openpyxl
  python3-openpyxl
  # desktop host and its display tests
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth
  # real key presses for the browser tab display tests
  xdotool
  # the login vault's cipher vectors (NIST GCM), and pages nobody here wrote for the page
  # interaction display tests (libffi's HTML manual)
  python3-cryptography-vectors libffi-dev
  # the interface's end-to-end tests (headless, driven by playwright-core)
  chromium
  # the interface's fonts: DejaVu for Latin text and the symbols of its buttons (the default sans
  # of fontconfig), WenQuanYi for the simplified Chinese texts, Noto for emoji; the interface's
  # glyph test checks that these cover every character it draws
  fonts-dejavu-core fonts-wqy-microhei fonts-noto-color-emoji
  # a Chinese desktop for the display tests: the zh_CN.UTF-8 locale (compiled below), a window
  # manager to minimise the window, and IBus with its pinyin engine for typing Chinese
  locales openbox ibus ibus-gtk3 ibus-libpinyin
  # LibreOffice headless: the office conversions (Word, Excel and PowerPoint documents), and the
  # tests that open what our writers made
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  # office documents: Markdown parsing and image decoding (qpdf, named above, writes image PDFs)
  libmd4c-dev libvips-dev
  # readers nobody here wrote for the office tests: Word files, and Markdown block structure
  python3-docx pandoc
  # interface (npm comes with the nodejs package here)
  nodejs
  # the suite's load check: scripts/test must pass with stress-ng --cpu beside it
  stress-ng
)

# Opt-in groups for developers, never needed by the build or the tests:
#   --fixtures  the generators of tests/fixtures/docparse (LibreOffice headless, Debian documentation,
#               Gnumeric's ssconvert for the Excel 95 workbooks)
#   --bench     the reference tools the benchmarks run beside ours (xlsx2csv; vipsthumbnail from
#               libvips-tools for the picture thumbnails)
#   --fuzz      clang with libFuzzer and the sanitizers, for the fuzz preset
for arg in "$@"; do
  case "$arg" in
    --fixtures) packages+=(debian-reference-en gnumeric) ;;
    --bench) packages+=(xlsx2csv libvips-tools) ;;
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The display and end-to-end tests also run under the interface's own locale.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

# The interface's packages and those of its tests (end-to-end, oracles, outside pages), exactly as
# locked.
for dir in ui tests/e2e tests/web_oracle tests/markdown_oracle tests/browser_pages; do
  if [ -f "$dir/package-lock.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund)
    fi
  fi
done
