#!/bin/sh
# Nautilus script "解压到此处": the selected archives, one path per line in the variable below, are
# handed to vellox as separate arguments, whatever characters their names hold.
IFS='
'
set -f
# shellcheck disable=SC2086
exec vellox --extract-here $NAUTILUS_SCRIPT_SELECTED_FILE_PATHS
