#!/bin/sh
# Nautilus script "压缩…": the selection (one path per line) becomes the new archive's sources.
IFS='
'
set -f
# shellcheck disable=SC2086
exec vellox --compress $NAUTILUS_SCRIPT_SELECTED_FILE_PATHS
