#!/usr/bin/env bash
# Every set-up step (packages, build), then the main job: the host answering a browser's calls
# against the virtual reader.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec scripts/demo.sh
