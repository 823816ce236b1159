#!/usr/bin/env python3
"""Creates throw-away certificates for the loopback stand-ins.

    testcerts.py FOLDER

writes into FOLDER:
  ca.crt, ca.key              a test certificate authority
  server.crt, server.key      for 127.0.0.1 and localhost, signed by the CA
  wronghost.crt, wronghost.key
                              signed by the same CA, but for another host name
                              only (the host-name check must reject it)

Uses the openssl command line; keys are P-256, valid for two days.
"""

import os
import subprocess
import sys

DAYS = "2"


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_key(path):
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path)
    os.chmod(path, 0o600)


def make_ca(folder):
    key, crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.crt")
    make_key(key)
    openssl("req", "-x509", "-new", "-key", key, "-out", crt, "-days", DAYS,
            "-subj", "/CN=Zelvane Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, crt


def make_leaf(folder, name, common_name, alt_names, ca_key, ca_crt):
    key = os.path.join(folder, name + ".key")
    csr = os.path.join(folder, name + ".csr")
    crt = os.path.join(folder, name + ".crt")
    ext = os.path.join(folder, name + ".ext")
    make_key(key)
    openssl("req", "-new", "-key", key, "-out", csr, "-subj", "/CN=" + common_name)
    with open(ext, "w", encoding="ascii") as f:
        f.write("basicConstraints=CA:FALSE\n")
        f.write("keyUsage=critical,digitalSignature\n")
        f.write("extendedKeyUsage=serverAuth\n")
        f.write("subjectAltName=" + alt_names + "\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial",
            "-out", crt, "-days", DAYS, "-extfile", ext)
    os.remove(csr)
    os.remove(ext)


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
