// The web screen's file server. Real files of the built screen are served
// as they are (those under assets/, whose names carry a content hash, with a
// one-year immutable cache); a missing file under assets/ is 404 "not
// found"; every other path answers index.html with "no-cache", so the
// screen's own routes survive a reload. Without index.html (the screen was
// never built) those paths answer 503 with a plain-text note.
//
// Files the build compressed (gzip at its best level, text that shrinks)
// go out in that form to a client that takes gzip, with Content-Encoding
// and Vary, and as they are to any other (see ChooseForm in serve_file.hpp).
#pragma once

#include "embed/embed.hpp"
#include "httpx/http.hpp"

namespace tavro::webui {

// Over the screen built into the program.
httpx::Handler Handler();

// Over any set of files, which must outlive the handler, with the gzip
// forms of some of them under the same paths in `gzipped`.
httpx::Handler HandlerFor(const embed::Bundle& files, const embed::Bundle& gzipped);
httpx::Handler HandlerFor(const embed::Bundle& files);

}  // namespace tavro::webui
