#!/usr/bin/env bash
# Copies the console's libraries from console/node_modules (installed by npm from the lock file)
# into base/static/lib, with their licences in base/static/lib/licences. The copies are not
# committed: scripts/install-deps.sh runs this before every build.
set -euo pipefail
cd "$(dirname "$0")/.."

src=console/node_modules
out=base/static/lib
[ -d "$src" ] || { echo "console/node_modules is missing: run scripts/install-deps.sh" >&2; exit 1; }
mkdir -p "$out/openid-client" "$out/daxo/fonts" "$out/licences"

cp "$src/alpinejs/dist/module.esm.min.js" "$out/alpine.js"
cp "$src/pinecone-router/dist/router.esm.js" "$out/pinecone-router.js"
cp "$src/echarts/dist/echarts.esm.min.mjs" "$out/echarts.js"
# The sign-in library imports its one dependency by package name; a browser needs a path.
sed 's#from "jwt-decode"#from "./jwt-decode.js"#' "$src/oidc-client-ts/dist/esm/oidc-client-ts.js" \
  >"$out/openid-client/index.js"
cp "$src/jwt-decode/build/esm/index.js" "$out/openid-client/jwt-decode.js"
# QR Code Styling ships as a UMD bundle only: give it a module wrapper.
{
  echo 'const module = { exports: {} }; const exports = module.exports;'
  cat "$src/qr-code-styling/lib/qr-code-styling.js"
  echo; echo 'export default module.exports.default ?? module.exports;'
} >"$out/qrcode-styling.js"

# Fonts: the latin subsets of the weights the style sheets use, one sheet per family.
font_sheet() {
  local pkg=$1 family=$2 sheet=$3; shift 3
  : >"$out/daxo/fonts/$sheet"
  for weight in "$@"; do
    local file="$pkg-latin-$weight-normal.woff2"
    cp "$src/@fontsource/$pkg/files/$file" "$out/daxo/fonts/"
    cat >>"$out/daxo/fonts/$sheet" <<CSS
@font-face { font-family: '$family'; font-style: normal; font-display: swap; font-weight: $weight; src: url(./$file) format('woff2'); }
CSS
  done
}
font_sheet albert-sans 'Albert Sans' albert-sans.css 400 500 600 700
font_sheet oxygen-mono 'Oxygen Mono' oxygen-mono.css 400
font_sheet urbanist 'Urbanist' urbanist.css 500 600 700

for pkg in alpinejs pinecone-router echarts oidc-client-ts jwt-decode qr-code-styling qrcode-generator \
  zrender tslib @fontsource/albert-sans @fontsource/oxygen-mono @fontsource/urbanist; do
  licence=$(find "$src/$pkg" -maxdepth 1 -iname 'licen[cs]e*' | head -n 1)
  version=$(node -p "require('./$src/$pkg/package.json').version")
  {
    echo "$pkg $version"
    echo
    if [ -n "$licence" ]; then cat "$licence"; else node -p "'License: ' + require('./$src/$pkg/package.json').license"; fi
  } >"$out/licences/${pkg//\//-}.txt"
done
[ -f "$src/echarts/NOTICE" ] && cp "$src/echarts/NOTICE" "$out/licences/echarts-NOTICE.txt"
