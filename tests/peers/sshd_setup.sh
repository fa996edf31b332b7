#!/bin/sh
# sshd_setup.sh DIR PORT: writes an sshd configuration for 127.0.0.1:PORT into DIR with its own
# host keys (hostkey: the one served; hostkey2: another ed25519 key; hostkey_rsa: another type)
# and user keys for peeruser (userkey without, userkey_pp with the passphrase "key-pass").
# The caller starts: /usr/sbin/sshd -D -e -f DIR/sshd_config (it is not started here).
set -e
D=$1 P=$2
"$(dirname "$0")/peeruser.sh"
install -d -m 0755 /run/sshd
chmod 711 "$D"
for k in hostkey hostkey2; do ssh-keygen -q -t ed25519 -N '' -f "$D/$k"; done
ssh-keygen -q -t rsa -b 2048 -N '' -f "$D/hostkey_rsa"
ssh-keygen -q -t ed25519 -N '' -f "$D/userkey"
ssh-keygen -q -t ed25519 -N 'key-pass' -f "$D/userkey_pp"
install -d -m 755 "$D/ak"
cat "$D/userkey.pub" "$D/userkey_pp.pub" > "$D/ak/peeruser"; chmod 644 "$D/ak/peeruser"
mk() {  # mk CONFIG HOSTKEY
cat > "$D/$1" <<CFG
ListenAddress 127.0.0.1
Port $P
HostKey $D/$2
PidFile none
AuthorizedKeysFile $D/ak/%u
StrictModes no
UsePAM yes
PasswordAuthentication yes
KbdInteractiveAuthentication yes
PubkeyAuthentication yes
PermitRootLogin no
AllowTcpForwarding yes
LogLevel VERBOSE
CFG
}
mk sshd_config hostkey; mk sshd_config2 hostkey2; mk sshd_config_rsa hostkey_rsa
# Only password (for the prompt test), only keyboard-interactive.
mk sshd_config_pw hostkey; echo "AuthenticationMethods password" >> "$D/sshd_config_pw"
mk sshd_config_kbd hostkey; echo "AuthenticationMethods keyboard-interactive" >> "$D/sshd_config_kbd"
/usr/sbin/sshd -t -f "$D/sshd_config"
