// The name under which the older copy of a file that both sides changed is
// kept on the client, beside the newer one:
//
//   "<stem> (conflict YYYY-MM-DD HHMMSS)<ext>"
//
// with the older copy's modification time in UTC; <ext> is the name's last
// dot and what follows it, unless that dot is the name's first character
// (".bashrc (conflict ...)", ".config (conflict ...).txt"). Number 1 is the
// plain name; a name that is taken gets " 2", " 3", ... before the ")".
//
// The decisions mark the numbers whose names either scan lists in the
// file's folder (Take); whoever makes the copy skips those and any name that
// stands on the client's disc. A value object, read-only once shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CConflictName {
public:
    // Filename: the file's own name (UTF-8); Ticks: the older copy's time
    // as the scans write it.
    CConflictName(const std::string& Filename, std::uint64_t Ticks);

    std::string Name(unsigned Number) const;
    // Whether Candidate is one of these names; its number then in Number.
    bool Names(const std::string& Candidate, unsigned& Number) const;
    void Take(unsigned Number);
    bool Taken(unsigned Number) const;
    // The first number from First on that no scan takes.
    unsigned FreeFrom(unsigned First) const;
    std::uint64_t Ticks() const { return Time; }

    // The modification time in UTC as the name shows it.
    static std::string Stamp(std::uint64_t Ticks);

private:
    std::string Head;  // "<stem> (conflict <stamp>"
    std::string Tail;  // ")<ext>"
    std::uint64_t Time;
    std::vector<unsigned> TakenNumbers;
};
