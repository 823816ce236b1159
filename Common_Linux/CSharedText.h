// A text that several threads read and write, such as the server address a
// login of any transfer slot may refresh while another slot dials it. Every
// access copies the whole text under a lock, so no reader ever sees half of
// a write. Meant for values read once per connection, not in a loop.
#pragma once

#include <mutex>

#include "Common_Linux/CString.h"

class CSharedText {
public:
    CSharedText() = default;
    CSharedText(const CSharedText&) = delete;
    CSharedText& operator=(const CSharedText&) = delete;

    CSharedText& operator=(const CString& Text) {
        std::lock_guard<std::mutex> lock(Guard);
        Value = Text;
        return *this;
    }
    CString Get() const {
        std::lock_guard<std::mutex> lock(Guard);
        return Value;
    }
    operator CString() const { return Get(); }
    bool IsEmpty() const {
        std::lock_guard<std::mutex> lock(Guard);
        return Value.IsEmpty();
    }
    void Empty() { *this = CString(); }

private:
    mutable std::mutex Guard;
    CString Value;
};
