#!/usr/bin/env python3
"""Creates throw-away certificates for the loopback stand-ins.

    testcerts.py FOLDER

writes into FOLDER:
  ca.crt, ca.key              a test certificate authority
  server.crt, server.key      for 127.0.0.1 and localhost, signed by the CA
  wronghost.crt, wronghost.key
                              signed by the same CA, but for another host name
                              only (the host-name check must reject it)

Uses the openssl command line (3.0 or later); keys are P-256, valid for two
days. Key files are written with the openssl default mode (owner only).
"""

import os
import subprocess
import sys

DAYS = "2"


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]


def make_ca(folder):
    key, crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.crt")
    openssl("req", "-x509", *KEY, "-keyout", key, "-out", crt, "-days", DAYS,
            "-subj", "/CN=Zelvane Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, crt


def make_leaf(folder, name, common_name, alt_names, ca_key, ca_crt):
    key, crt = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".crt")
    openssl("req", "-x509", *KEY, "-keyout", key, "-out", crt, "-days", DAYS,
            "-subj", "/CN=" + common_name, "-CA", ca_crt, "-CAkey", ca_key,
            "-addext", "basicConstraints=CA:FALSE",
            "-addext", "extendedKeyUsage=serverAuth",
            "-addext", "subjectAltName=" + alt_names)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: testcerts.py FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_crt = make_ca(folder)
    make_leaf(folder, "server", "127.0.0.1", "IP:127.0.0.1,DNS:localhost", ca_key, ca_crt)
    make_leaf(folder, "wronghost", "wrong-host.invalid", "DNS:wrong-host.invalid", ca_key, ca_crt)


if __name__ == "__main__":
    main()
