// A loopback listener whose queue is full: the kernel drops further
// connection requests, so a connect to it hangs until its time-out (the
// black hole of a test; nothing leaves the machine).
#pragma once

class BlackHoleListener {
public:
    BlackHoleListener();
    ~BlackHoleListener();
    BlackHoleListener(const BlackHoleListener&) = delete;
    BlackHoleListener& operator=(const BlackHoleListener&) = delete;

    int Port() const { return ListenPort; }

private:
    int Listener = -1;
    int ListenPort = 0;
    int Fillers[3] = {-1, -1, -1};
};
