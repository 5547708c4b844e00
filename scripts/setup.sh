# Shared by scripts/run and scripts/test: installs what is missing, then
# configures and builds build/ (or $build_dir with $cmake_options when the
# caller set them; with $extra_packages installed too, and only
# $build_targets built when set). Sourced, not run.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
packages=(cmake ninja-build g++ qt6-base-dev qt6-svg-dev libgl-dev libssl-dev libpam0g-dev libgtest-dev xvfb xauth strace bindfs btrfs-progs exfat-fuse exfatprogs ntfs-3g sshfs openssh-sftp-server)
packages+=("${extra_packages[@]+"${extra_packages[@]}"}")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq "${missing[@]}"
    else
        echo "Missing packages. Run this once, then try again:"
        echo "  sudo apt-get install ${missing[*]}"
        exit 1
    fi
fi

build_dir="${build_dir:-$top/build}"
cmake_options=("${cmake_options[@]+"${cmake_options[@]}"}")
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_options[@]+"${cmake_options[@]}"}"
fi
cmake --build "$build_dir" --parallel "$(nproc)" ${build_targets[@]+--target "${build_targets[@]}"}
