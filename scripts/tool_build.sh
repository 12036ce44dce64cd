# Sourced by the scripts that run the wbmlt tool on long audio (they set
# $top first):
#   source "$top/scripts/tool_build.sh"
#   tool_build BUILD_DIR NAME
# Builds the tool (Release) in BUILD_DIR and sets $tool to it; makes an
# empty BUILD_DIR/NAME, sets $work to it and removes it when the script exits.
tool_build() {
  cmake -S "$top" -B "$1" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$1" -j"$(nproc)" --target wbmlt_cli >/dev/null
  tool=$1/programs/wbmlt/wbmlt
  work=$1/$2
  rm -rf "$work"
  mkdir -p "$work"
  trap 'rm -rf "$work"' EXIT
}
