#pragma once
// A PNG of an image that is only decoded again (an image redrawn in its placement): the pixels
// and the header chunks of MuPDF's own PNG of the image, its pixel data compressed at the
// fastest level. MuPDF writes at zlib's default level, which for such an image costs more than
// decoding it and drawing it again; a decoder reads the same image from either file.

#include <optional>
#include <string>

extern "C" {
#include <mupdf/fitz.h>
}

#include "platform/pdf/mupdf_session.hpp"

namespace sorvane::platform::pdf {

// The PNG of `image`, for an image whose decoded pixels MuPDF writes as they are: 8-bit gray
// or RGB in MuPDF's own colorspaces, no alpha, no separations. nullopt for any other image
// (MuPDF's own PNG then stands for it), and when MuPDF fails to decode it (`failure` then
// telling why).
std::optional<std::string> decoding_png(fz_context* ctx, fz_image* image, MupdfFailure& failure);

}  // namespace sorvane::platform::pdf
