# Installs the built package into the unit's own root, as a NAS would hold it.
set -euo pipefail
if [ -f "$TW_BUILD/cmake_install.cmake" ]; then
    cmake --install "$TW_BUILD" >/dev/null
fi
