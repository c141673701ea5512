/* The longest side, in pixels, of a picture from outside that an answer decodes. Written for C
   as well: the BMP reader, C code of its own, refuses longer sides with the same number. */
#pragma once

#define PAVONIX_PICTURE_MAX_SIDE 8192
