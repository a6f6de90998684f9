# as_root COMMAND...: runs the command as root: at once when root already, through sudo without a
# question when sudo allows it, else through sudo asking for the password once.
# Sourced by the scripts that install packages or system files.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif ! command -v sudo >/dev/null 2>&1; then
    echo "This needs root: run it as root, or install sudo (\"$*\")" >&2
    return 1
  elif sudo -n true 2>/dev/null; then
    sudo -n "$@"
  else
    sudo "$@"
  fi
}
