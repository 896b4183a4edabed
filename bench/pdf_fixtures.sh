# Sourced by the PDF benchmarks: make_pdf <file> <pages> writes a PDF whose
# pages carry a title, a paragraph of text and a few filled shapes, built
# as text and put right by qpdf (no tool of the suite involved).
make_pdf() {
  local out="$1" pages="$2" raw
  raw=$(mktemp "${TMPDIR:-/tmp}/raw.XXXXXX.pdf")
  {
    printf '%%PDF-1.7\n'
    printf '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n'
    local kids="" i
    for ((i = 0; i < pages; i++)); do kids+="$((10 + 2 * i)) 0 R "; done
    printf '2 0 obj << /Type /Pages /Count %d /Kids [%s] >> endobj\n' "$pages" "$kids"
    printf '3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n'
    for ((i = 0; i < pages; i++)); do
      local content="BT /F1 28 Tf 72 760 Td (Page $((i + 1)) of $pages) Tj ET
BT /F1 11 Tf 72 720 Td 14 TL"
      local line
      for line in {1..30}; do
        content+=" (Line $line: the quick brown fox jumps over the lazy dog, page $((i + 1)).) '"
      done
      content+=" ET"
      local s
      for s in 1 2 3 4 5 6; do
        content+="
0.$s 0.$((9 - s)) 0.5 rg $((60 * s)) $((80 + 20 * s)) 50 50 re f
0 0 0 RG 2 w $((60 * s + 25)) $((105 + 20 * s)) m $((60 * s + 60)) 300 l S"
      done
      printf '%d 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >> endobj\n' \
        "$((10 + 2 * i))" "$((11 + 2 * i))"
      printf '%d 0 obj << /Length %d >> stream\n%s\nendstream endobj\n' "$((11 + 2 * i))" "${#content}" "$content"
    done
    printf 'trailer << /Root 1 0 R /Size %d >>\n%%%%EOF\n' "$((12 + 2 * pages))"
  } > "$raw"
  # qpdf rebuilds the cross-reference table (exit 3: warnings only).
  qpdf "$raw" "$out" 2>/dev/null || [ $? -eq 3 ]
  rm -f "$raw"
}

# median <numbers...>
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

# now_ms: a monotonic-enough clock in milliseconds.
now_ms() { date +%s%3N; }

# make_photo_pdf <file> <pages> [WxH] [pictures]: a PDF of Letter pages,
# each filled by a photo-like JPEG (default 2400x3200, about 300 DPI on the
# page), stored as it is. The pictures are made by FFmpeg's test sources;
# with [pictures] given, only that many are made and the pages repeat them,
# each page still carrying its own copy.
make_photo_pdf() {
  local out="$1" pages="$2" size="${3:-2400x3200}" distinct="${4:-$2}" dir i
  local width="${size%x*}" height="${size#*x}"
  dir=$(mktemp -d "${TMPDIR:-/tmp}/photos.XXXXXX")
  for ((i = 0; i < distinct; i++)); do
    ffmpeg -nostdin -loglevel error -f lavfi -i "mandelbrot=size=$size:start_scale=$((i + 2)).0" \
      -frames:v 1 -q:v 2 "$dir/p$i.jpg"
  done
  {
    printf '%%PDF-1.7\n'
    printf '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n'
    local kids=""
    for ((i = 0; i < pages; i++)); do kids+="$((10 + 3 * i)) 0 R "; done
    printf '2 0 obj << /Type /Pages /Count %d /Kids [%s] >> endobj\n' "$pages" "$kids"
    for ((i = 0; i < pages; i++)); do
      local picture="$dir/p$((i % distinct)).jpg" bytes content="q 612 0 0 792 0 0 cm /Im0 Do Q"
      bytes=$(stat -c %s "$picture")
      printf '%d 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >> endobj\n' \
        "$((10 + 3 * i))" "$((11 + 3 * i))" "$((12 + 3 * i))"
      printf '%d 0 obj << /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length %d >> stream\n' \
        "$((11 + 3 * i))" "$width" "$height" "$bytes"
      cat "$picture"
      printf '\nendstream endobj\n'
      printf '%d 0 obj << /Length %d >> stream\n%s\nendstream endobj\n' "$((12 + 3 * i))" "${#content}" "$content"
    done
    printf 'trailer << /Root 1 0 R /Size %d >>\n%%%%EOF\n' "$((13 + 3 * pages))"
  } > "$dir/raw.pdf"
  qpdf "$dir/raw.pdf" "$out" 2>/dev/null || [ $? -eq 3 ]
  rm -rf "$dir"
}
