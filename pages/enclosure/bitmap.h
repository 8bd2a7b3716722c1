// An uncompressed BMP picture held whole in memory (file header, info
// header, palette, pixels), with pixel, line and bar drawing: the gauge
// pictures of the enclosure page are drawn into copies of templates.
// Coordinates count y upward from the bottom row, as the rows are stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pages {

class Bitmap {
public:
    Bitmap() = default;

    // Drops any picture held and reads the file. The number of bytes read
    // after the 14-byte file header; 0 (nothing held) when the file cannot
    // be read, is not a "BM" file, or its header does not describe a
    // picture inside the file (size below the headers or beyond the file,
    // width or height not positive, pixel rows past the end).
    uint32_t Load(const std::string& path);
    // Writes the whole picture through a temporary file renamed over path,
    // so that a reader (another instance drawing the same picture, a
    // browser fetching it) finds the old picture or the new one. The bytes
    // written; 0 when nothing is held or the file cannot be written.
    uint32_t Save(const std::string& path) const;

    // Sets one pixel to colour (0x00RRGGBB; 8, 16 and 24 bits per pixel take
    // its low 1, 2 or 3 bytes). Points outside land on the nearest edge.
    void SetPixel(uint32_t colour, int x, int y);
    // The pen's block of pixels around (x, y).
    void Plot(uint32_t colour, int x, int y);
    // An 8-row bar from (x, y), length columns wide, without the pen.
    int FillBar(int x, int y, int length, uint32_t colour);
    // A line between the two points drawn with the pen.
    int DrawLine(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour);
    void SetPenWidth(int width) { penWidth_ = width; }

    bool Holds() const { return !data_.empty(); }
    int Width() const;
    int Height() const;
    int BitsPerPixel() const;
    // Bytes of one stored row: rows are padded to a multiple of 4 bytes.
    uint64_t RowStride() const;
    // Offset of the pixel array in the file.
    uint32_t PixelOffset() const;
    const std::vector<uint8_t>& Data() const { return data_; }

private:
    std::vector<uint8_t> data_;  // the whole file as loaded; empty: nothing held
    int penWidth_ = 1;
};

// A needle from the gauge's centre (60, 60), 35 pixels long, turned
// clockwise over three quarters of a circle from the lower left as value
// goes from 0 to max; drawn into a copy of the template saved as output.
// A value of 0 (or max 0) draws nothing and leaves output as it was.
int DrawGaugeNeedle(uint32_t value, uint32_t max, const std::string& templatePath, const std::string& outputPath);
// A bar from (42, 17), 8 rows high and 185 columns at max.
int DrawLevelBar(uint32_t value, uint32_t max, const std::string& templatePath, const std::string& outputPath);

}  // namespace pages
