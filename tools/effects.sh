# Sourced by the scripts: the libraries of the effect list (fx/effects.list),
# the look first, as QORFX_LIBRARIES (an array of QorFx<name>), and
# QORFX_SOURCES (each one's source stem, in the same order).
QORFX_LIBRARIES=()
QORFX_SOURCES=()
while read -r name source _; do
  case "$name" in '' | '#'*) continue ;; esac
  QORFX_LIBRARIES+=("QorFx$name")
  QORFX_SOURCES+=("$source")
done < "$(dirname "${BASH_SOURCE[0]}")/../fx/effects.list"
