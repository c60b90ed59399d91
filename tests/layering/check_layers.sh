#!/usr/bin/env bash
# Keeps the plug-in's layers apart: a protocol never reaches into a transport or the platform,
# and only the platform layer talks to the operating system's port, socket and process headers.
set -u
root=${1:?usage: check_layers.sh SOURCE_DIR}
cd "$root/plugin" || exit 2
fail=0

bad=$(grep -rnE '#include\s*"(transports|platform)/' protocols/* 2>/dev/null)
if [ -n "$bad" ]; then
  echo "protocols/ must not include transports/ or platform/:"; echo "$bad"; fail=1
fi

sys='<(sys/[a-z_]+|termios|unistd|fcntl|poll|netdb|pty|dlfcn|netinet/[a-z_]+|arpa/inet|pthread|windows|winsock2|ws2tcpip)\.h>'
bad=$(grep -rnE "#include\s*$sys" $(ls -d */ | grep -v '^platform/') 2>/dev/null)
if [ -n "$bad" ]; then
  echo "only platform/ may include system headers for ports, sockets and threads:"; echo "$bad"; fail=1
fi
# The shared headers of the platform layer hold no system headers either: each system's own code
# (posix/, win32/) includes them.
bad=$(grep -nE "#include\s*$sys" platform/*.h 2>/dev/null)
if [ -n "$bad" ]; then
  echo "platform/*.h are shared by every system and must not include system headers:"; echo "$bad"; fail=1
fi
exit $fail
