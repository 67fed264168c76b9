#!/usr/bin/env bash
# The demo's news: five items with pictures of different sizes and formats,
# drawn with ImageMagick from fixed seeds; one item links off the site, so
# the launcher shows four. Writes OUT/items.json and the pictures beside it.
# Usage: make-news.sh OUT SITE_URL
set -euo pipefail
out=$1 site=$2
mkdir -p "$out"
cd "$out"
font=/usr/share/fonts/opentype/ebgaramond/EBGaramond12-Bold.otf
picture() {  # NAME SIZE SEED FROM TO CAPTION
  local h=${2#*x}
  convert -size "$2" gradient:"$4"-"$5" \( -size "$2" -seed "$3" plasma:fractal -colorspace Gray -blur 0x6 \) \
    -compose SoftLight -composite -font "$font" -pointsize $((h / 4)) -fill '#f3e2c0' -stroke '#2a1a08' \
    -strokewidth $((h / 200 + 1)) -gravity center -annotate +0+0 "$6" -depth 8 -strip "$1"
}
picture siege.jpg 1200x675 11 '#1d2b3a' '#c98a4a' 'Aden'
picture coast.png 1600x400 12 '#cfe3f0' '#3a5a7a' 'Frozen Coast'
picture voice.png 400x400 13 '#2a1f3a' '#d9b46a' 'Voice'
picture patch.jpg 900x900 14 '#202a20' '#9ab06a' 'Patch 2'
picture fanart.png 640x360 15 '#3a2020' '#e0a080' 'Fan art'
cat > items.json <<JSON
[
  {"title_en": "The siege of Aden begins", "title_es": "Comienza el asedio de Aden",
   "summary_en": "Castle sieges return every Sunday at 20:00.", "summary_es": "Los asedios vuelven cada domingo a las 20:00.",
   "date": "15 Dec 2026", "url": "$site/news/siege-of-aden", "picture": "siege.jpg"},
  {"title_en": "Fan art contest", "title_es": "Concurso de fan art",
   "summary_en": "Show us your best drawings.", "summary_es": "Mostranos tus mejores dibujos.",
   "date": "14 Dec 2026", "url": "https://forum.example.net/fan-art", "picture": "fanart.png"},
  {"title_en": "The Frozen Coast opens", "title_es": "Se abre la Costa Helada",
   "summary_en": "A new hunting area for levels 70 to 76.", "summary_es": "Nueva zona de caza para niveles 70 a 76.",
   "date": "12 Dec 2026", "url": "$site/news/frozen-coast", "picture": "coast.png"},
  {"title_en": "Party voice chat", "title_es": "Chat de voz de party",
   "summary_en": "Press your key and talk to your party.", "summary_es": "Pulsá tu tecla y hablá con tu party.",
   "date": "10 Dec 2026", "url": "$site/news/party-voice", "picture": "voice.png"},
  {"title_en": "Patch 2: what changed", "title_es": "Parche 2: novedades",
   "summary_en": "Balance changes and a new area.", "summary_es": "Cambios de balance y una zona nueva.",
   "date": "8 Dec 2026", "url": "$site/news/patch-2", "picture": "patch.jpg"}
]
JSON
