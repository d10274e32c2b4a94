#pragma once

#include <previews/FakePreviewPicture.h>

// Reads "preview0.ppm" to "preview6.ppm" from the working directory into the
// entries of table: binary PPM ("P6", width, height, 255), optionally with a
// colour format text after the maximum value on its line. A missing file is
// passed over without a word; a file that cannot be used (header, size above
// 8192 x 8192, raster shorter than the header says) is logged and leaves its
// entry unloaded. Returns true once the seven slots were gone through. Never
// throws for file contents; std::bad_alloc at most.
bool loadFakePreviews(FakePreviewPictures& table);
