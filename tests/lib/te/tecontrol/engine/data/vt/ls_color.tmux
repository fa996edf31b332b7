total 56
drwxr-xr-x  2 root root 4096  .
drwxr-xr-x 91 root root 4096  ..
-rw-r--r--  1 root root  219  avahi-daemon
-rw-------  1 root root  384  cacerts
-rw-r--r--  1 root root  297  dbus
-rw-r--r--  1 root root   81  hwclock
-rw-r--r--  1 root root   44  inetutils-inetd
-rw-r--r--  1 root root  136  inetutils-syslogd
-rw-r--r--  1 root root   35  locale
-rw-r--r--  1 root root 1756  nss
-rw-r--r--  1 root root  110  saned
-rw-r--r--  1 root root  133  ssh
-rw-r--r--  1 root root  492  stunnel4
-rw-r--r--  1 root root 1117  useradd









