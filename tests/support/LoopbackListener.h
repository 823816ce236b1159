// A listening TCP socket on 127.0.0.1 with a port the kernel picks, for the
// peers tests put on the wire.
#pragma once

// The listening descriptor (-1 on failure); Port gets its port. Flags are
// added to the socket type (SOCK_NONBLOCK); close-on-exec is always set.
int ListenOnLoopback(int& Port, int Flags = 0);
