#!/usr/bin/env bash
# Renders the application icon from varnel_config.svg into the PNG sizes the desktop asks for and
# the Windows .ico. Run it after editing the SVG and commit the results: the build only embeds
# the PNGs, so building needs no SVG renderer. Needs ImageMagick (convert).
set -euo pipefail
cd "$(dirname "$0")"
sizes="16 32 48 64 128 256"
for size in $sizes; do
    convert -background none -density 384 varnel_config.svg -resize "${size}x${size}" \
        "png32:icons/varnel_config_${size}.png"
done
convert $(for size in $sizes; do echo "icons/varnel_config_${size}.png"; done) varnel_config.ico
