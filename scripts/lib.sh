# Shared by the front-door scripts: progress lines and idempotent package installs.
# Sourced, not run.

step() { printf '\n==> %s\n' "$*"; }

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages that are not installed yet; does nothing when all are there.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "    all present: $*"
    return 0
  fi
  echo "    installing: ${missing[*]}"
  if [ -z "${FOLIONET_APT_UPDATED:-}" ]; then
    as_root apt-get update -qq
    FOLIONET_APT_UPDATED=1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# What building the server needs.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libboost1.81-dev libfmt-dev nlohmann-json3-dev
  libssl-dev ca-certificates)
# What the test suite needs on top: GoogleTest, a real SMTP server, openssl for test certificates
# and Google Benchmark for the micro-benchmarks in bench/.
TEST_PACKAGES=(libgtest-dev libgmock-dev python3 python3-aiosmtpd openssl curl libbenchmark-dev)

# Parallel jobs: the CPUs, but no more than memory allows (sanitized Beast units are large).
build_jobs() {
  local cpus mem_gb
  cpus=$(nproc)
  mem_gb=$(awk '/MemAvailable/ {print int($2 / 1024 / 1024)}' /proc/meminfo)
  local by_mem=$((mem_gb / 2))
  [ "$by_mem" -lt 1 ] && by_mem=1
  [ "$cpus" -lt "$by_mem" ] && echo "$cpus" || echo "$by_mem"
}
