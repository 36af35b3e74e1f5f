// lipsread: a reader of the LIPS streams that skev writes, for tests.  It
// walks the stream command by command, checks the framing of each job,
// unpacks the image data of every form (blocked bands with or without
// packing, one raster command per picture, the vector form; hexadecimal
// or raw) and rebuilds the page, so a test can compare the printed dots
// with the PBM preview of the same picture.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skevtest {

// A page of a document job (the 8-bit form the CUPS filter sends for
// pages at the printer's resolution): its printable area and the dots the
// blocks put there.
struct LipsDocPage {
    int width = 0, height = 0;           // the area, dots
    std::vector<std::uint8_t> bits;      // (width + 7) / 8 bytes a row, 1 black
    int blocks = 0;
    int codes[12] = {};                  // blocks by compression code
    bool dot(int x, int y) const
    {
        return (bits[static_cast<std::size_t>(y) * static_cast<std::size_t>((width + 7) / 8)
                     + static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1;
    }
};

struct LipsJob {
    // Job start "ESC P level;resolution;0 J name ESC \".
    int level = -1;
    int resolution = -1;
    std::string name;
    std::string name2;      // "ESC P 1 y name ESC \"
    bool colour = false;    // ESC [ 1 " p
    bool vector = false;    // the vector-mode prologue was seen
    std::string form;       // "blocked", "noblock", "vector", or empty
    bool packed = false;    // some band was run-length packed
    bool hex = false;       // data came as hexadecimal digits
    int width = 0;          // dots per row, from the image commands
    int declared = 0;       // rows the image commands announced (not blocked)
    std::vector<std::uint8_t> page;  // every row received, rowbytes each
    int rows = 0;
    bool ejected = false;   // form feed seen
    bool ended = false;     // job end "ESC P 0 J ESC \" seen
    std::vector<std::string> commands;  // every control sequence, ESC as "^"
                                        // (an 8-bit CSI as "^[", DCS as "^P")
    bool document = false;  // 8-bit job start: pages of blocks
    std::vector<LipsDocPage> docpages;  // every page ended by CR FF

    int rowbytes() const { return colour ? width * 3 : (width + 7) / 8; }
};

struct LipsReadOptions {
    int zeros = 0;          // zero bytes that follow each band (-n)
    bool vector_hex = false;  // vector data in hexadecimal (-7 -V)
};

struct LipsStream {
    std::vector<LipsJob> jobs;
    // The PJL wrapper around the jobs: each universal exit "ESC %-12345X"
    // as "UEL", each PJL line without its line feed, in order.
    std::vector<std::string> pjl;
    std::string error;      // empty when the whole stream made sense
};

LipsStream lips_read(std::string_view stream, const LipsReadOptions& opt = {});

// One PBM picture of a stream of them.
struct PbmPicture {
    char kind = 0;           // '1' or '4'
    std::string comment;     // the header's comment line, without "# "
    int width = 0, height = 0;
    std::vector<std::uint8_t> bits;  // packed rows, as P4 holds them
};

// All pictures of a PBM stream (P4, or P1 read back into packed rows);
// error set when the stream does not parse.
std::vector<PbmPicture> pbm_read(std::string_view stream, std::string* error);

// Unpacks the run-length packed form.
std::vector<std::uint8_t> rle_unpack(std::string_view packed);

// Decodes a raster block's data in compression code 9, 10 or 11 (as the
// LIPS block command gives them); error set when the bytes do not make
// sense in it.
std::vector<std::uint8_t> block_unpack(int code, std::string_view data, std::string* error);

}  // namespace skevtest
