// gsrender: a PDF or PostScript document drawn by Ghostscript (gs) as PNM
// pages for the filter.
//
// gs draws each page over the sheet's printable area at the pages'
// resolution: the dots it would draw on the whole sheet (whose height it
// rounds to whole dots), moved up and left by the unprintable margins and
// cut to the area, so that the area's corner is each page's first dot.
// The pages come one bit a dot (PBM: gs's own halftone, as its LIPS
// devices print), grey (PGM) or colour (PPM), one after the other in a
// file in memory the filter follows.  gs reads a PDF by seeking, so a
// document that comes through a pipe is first copied to an unnamed
// temporary file, while gs starts.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filtererr.hpp"
#include "queueopts.hpp"

namespace pix {

// What gs draws.
struct RenderForm {
    DocInk ink = DocInk::grey;
    int res = 0;                 // dots per inch, both ways
    std::int32_t width = 0;      // dots of each page: the printable area
    std::int32_t height = 0;
    double left = 0;             // the area's edges from the sheet's, points
    double top = 0;
    double sheetheight = 0;      // points
};

// The arguments after "gs": it starts up, then waits for a line of
// PostScript on its standard input, which render_feed writes once it has
// the form and the whole document.  The queue's PPD, which says what to
// draw, is read while gs starts.
std::vector<std::string> render_args();

// That line (with its newline): gs sets itself up for form, draws the
// document, and says that it has.
std::string render_program(const RenderForm& form);

struct RenderPages;

// A running gs.  It writes its pages to a file in memory that has no
// name, as fast as it draws them (the filter sends the last page while
// gs draws the next) and at most a few pages ahead, and `pages` follows
// that file.
struct Renderer {
    pid_t pid = -1;
    std::FILE* pages = nullptr;  // its PNM pages
    int doc = -1;                // the document file it reads
    bool copy = false;           // doc is a copy of a pipe's document
    int cmd = -1;                // its standard input, until it has the document
    std::unique_ptr<RenderPages> follow;  // the reading of the pages' file

    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;
};

// Whether gs is best started before anything else, even before the
// first byte of `in` is read: `in` is a file that begins with "%" (PDF,
// PostScript), or a pipe on which nothing has come yet.  gs's start-up
// is the longest part of a page, and the steps before the filter
// (pdftopdf) write their document whole at their end.
bool render_ahead(std::FILE* in);

// Starts gs for the document that `in` will hold; render_feed gives it.
// FilterErr::spool when a file for the pages or the copy cannot be made,
// FilterErr::no_renderer when gs does not start.  Once *cancelled is set
// (by a signal handler; null: never), the pages end where they are.
[[nodiscard]] FilterError render_spawn(Renderer& r, std::FILE* in,
                                       const volatile std::sig_atomic_t* cancelled);

// Has gs draw the document in `in`, read from its start, for form: a
// pipe is copied first.  FilterErr::spool when the copy fails.
[[nodiscard]] FilterError render_feed(Renderer& r, const RenderForm& form, std::FILE* in);

// Reads exactly bytes.size() bytes of the pages, past what `pages` has
// read (its headers): false at their end.
[[nodiscard]] bool render_read(Renderer& r, std::span<std::uint8_t> bytes);

// Closes the pages and waits for gs, stopping it first when stop (a
// cancelled job, or pages no longer read).  FilterErr::render_failed
// when it failed on its own.
[[nodiscard]] FilterError render_end(Renderer& r, bool stop);

}  // namespace pix
