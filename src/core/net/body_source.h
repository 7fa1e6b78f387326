#pragma once
// BodySource: a request body that is written in pieces while libcurl sends
// it (through its read callback), so that a large body never has to be
// held whole: an upload's file is read and encoded as the request goes.

#include <cstddef>
#include <cstdint>

namespace bc::net {

class BodySource {
  public:
    virtual ~BodySource() = default;

    // The body's whole length in bytes, sent as its Content-Length.
    virtual std::uint64_t size() const = 0;
    // Copies the next bytes of the body into out (at most max of them) and
    // returns how many; 0 once the whole body has been read. Throws
    // std::runtime_error, with a text that says why, when it cannot go on;
    // the request then ends with that text as its failure.
    virtual std::size_t read(char* out, std::size_t max) = 0;
    // Starts again from the first byte, for a request that libcurl sends
    // anew (a kept connection found closed); false when it cannot.
    virtual bool rewind() = 0;
};

}  // namespace bc::net
