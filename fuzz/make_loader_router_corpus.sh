#!/bin/sh
# Regenerates the seeds of the loader router harness: the JSON forms it recognises, a BOM, a
# header and an address for the patterns, and small media files for the detectors.
set -e
cd "$(dirname "$0")/corpus/loader_router"
printf '{"documentId": "d", "tabs": [{}, {"documentTab": {"body": {"content": []}}}]}' > gdocs_tabs.json
printf '[{"text": "t", "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "d"}}]' > elements.json
printf '{"element_metadata": {"source_type": "html"}, "content": "<p>x</p>"}' > page.json
printf '\357\273\277[]' > bom.json
printf "attachment; filename*=UTF-8''a.pdf" > disposition.txt
printf 'https://www.youtube.com/watch?v=1' > youtube.txt
cp ../../../tests/fixtures/video/tiny.webm video.webm
sox -n -r 8000 -c 1 -b 16 audio.wav synth 0.05 sine 440
