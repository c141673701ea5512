/* The BMP reader of stb_image (Debian's libstb-dev), built here alone: none of its other
   formats is compiled in, and it refuses any side over the answers' decoder limit. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include "app/macos/feedback/picture_side.h"
#define STBI_MAX_DIMENSIONS PAVONIX_PICTURE_MAX_SIDE
#include <stb/stb_image.h>
