/*
 * Writes a tiled, multi-band raster as a GeoTIFF with overviews, laid out as a cloud-optimised
 * file: header, GDAL's structural metadata and the IFDs of all levels first, then the tiles from
 * the smallest overview to the full image. The constructor checks the image, works out the levels
 * and opens the file; write() then does everything else. Worker threads take items in file order,
 * ask the caller's source for the planes and compress them, while the calling thread stores the
 * finished blocks in that same order and notes where each went. A mutex and two condition
 * variables link the two sides, and a window on how far the threads may run ahead limits the
 * memory held. The header's size is settled before any tile is placed, but its bytes are written
 * last, once the places and sizes are known.
 */
#include "cog_writer.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vorpa_cli {

namespace {

// TIFF's field types.
constexpr std::uint16_t kAscii = 2, kShort = 3, kLong = 4, kDouble = 12, kLong8 = 16;

// The structural metadata GDAL reads after the header of a COG.
const char kStructure[] =
    "LAYOUT=IFDS_BEFORE_DATA\n"
    "BLOCK_ORDER=ROW_MAJOR\n"
    "BLOCK_LEADER=SIZE_AS_UINT4\n"
    "BLOCK_TRAILER=LAST_4_BYTES_REPEATED\n"
    "KNOWN_INCOMPATIBLE_EDITION=NO\n";

// Apostrophes pass unchanged, which is enough because the attributes built from this text are
// written in double quotes.
std::string xml_escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One field of an IFD: its values as little-endian bytes.
struct Field {
    // count is the number of values, not of bytes: three shorts have count 3 and six bytes.
    // ifd_bytes goes by the bytes to decide whether the values fit inside the entry.
    std::uint16_t tag = 0, type = 0;
    std::uint64_t count = 0;
    std::vector<unsigned char> bytes;
};

template <typename T>
void append(std::vector<unsigned char> &out, T value) {
    // The value is copied in the machine's own byte order, so the little-endian file that the
    // header announces depends on a little-endian machine.
    unsigned char b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

Field shorts(std::uint16_t tag, const std::vector<std::uint16_t> &values) {
    Field f{tag, kShort, values.size(), {}};
    for (std::uint16_t v : values) append(f.bytes, v);
    return f;
}

Field longs(std::uint16_t tag, const std::vector<std::uint32_t> &values) {
    Field f{tag, kLong, values.size(), {}};
    for (std::uint32_t v : values) append(f.bytes, v);
    return f;
}

// Used for both the places and the sizes of the tiles. The narrowing to 32 bits in the classic
// form relies on write() choosing big whenever its upper bound on the file reaches 4 GiB.
Field offsets(std::uint16_t tag, const std::vector<std::uint64_t> &values, bool big) {
    Field f{tag, big ? kLong8 : kLong, values.size(), {}};
    for (std::uint64_t v : values) {
        if (big)
            append(f.bytes, v);
        else
            append(f.bytes, static_cast<std::uint32_t>(v));
    }
    return f;
}

Field doubles(std::uint16_t tag, const std::vector<double> &values) {
    Field f{tag, kDouble, values.size(), {}};
    for (double v : values) append(f.bytes, v);
    return f;
}

// The terminating zero counts as part of the value, so an empty text still gives a field of count
// 1.
Field ascii(std::uint16_t tag, const std::string &text) {
    Field f{tag, kAscii, text.size() + 1, {}};
    f.bytes.assign(text.begin(), text.end());
    f.bytes.push_back(0);
    return f;
}

// The bytes of an IFD at `at` whose values too large to stand in it follow
// it; the next IFD at `next` (0: none).
std::vector<unsigned char> ifd_bytes(std::vector<Field> fields, std::uint64_t at,
                                     std::uint64_t next, bool big) {
    // TIFF wants the entries of an IFD in ascending tag order; sorting here lets callers add
    // fields in any order.
    std::sort(fields.begin(), fields.end(),
              [](const Field &a, const Field &b) { return a.tag < b.tag; });
    const std::size_t inline_size = big ? 8 : 4;
    // The head is the entry count, the entries and the link to the next IFD. With 17 classic
    // fields it is 2 + 17 * 12 + 4 = 210 bytes; for an IFD at 1000 it ends at 1210, so the outside
    // values start at the next multiple of 8, 1216, after 6 bytes of padding.
    const std::size_t head = big ? 8 + fields.size() * 20 + 8 : 2 + fields.size() * 12 + 4;
    std::vector<unsigned char> out, extra;
    std::uint64_t extra_at = at + head;
    extra_at += extra_at % 8 == 0 ? 0 : 8 - extra_at % 8;
    const std::size_t pad = static_cast<std::size_t>(extra_at - at - head);
    if (big)
        append(out, static_cast<std::uint64_t>(fields.size()));
    else
        append(out, static_cast<std::uint16_t>(fields.size()));
    for (const Field &f : fields) {
        append(out, f.tag);
        append(out, f.type);
        if (big)
            append(out, f.count);
        else
            append(out, static_cast<std::uint32_t>(f.count));
        // Short values stand in the entry itself, at its start, with zeros behind them. Three
        // shorts are 6 bytes: they fit the 8-byte slot of a BigTIFF entry but go outside in a
        // classic one, whose slot has 4.
        if (f.bytes.size() <= inline_size) {
            std::vector<unsigned char> value = f.bytes;
            value.resize(inline_size, 0);
            out.insert(out.end(), value.begin(), value.end());
            continue;
        }
        // An offset counted from the start of the file, not of the IFD, which is why the caller
        // has to pass the real position as `at`.
        const std::uint64_t where = extra_at + extra.size();
        if (big)
            append(out, where);
        else
            append(out, static_cast<std::uint32_t>(where));
        // Padding after each value keeps extra a multiple of 8 long, so the next value is again
        // aligned to 8 bytes in the file.
        extra.insert(extra.end(), f.bytes.begin(), f.bytes.end());
        while (extra.size() % 8 != 0) extra.push_back(0);
    }
    if (big)
        append(out, next);
    else
        append(out, static_cast<std::uint32_t>(next));
    out.insert(out.end(), pad, 0);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

bool write_all(int fd, const void *data, std::size_t size, std::uint64_t at) {
    const char *p = static_cast<const char *>(data);
    // pwrite may store less than it was asked to, or be interrupted by a signal: the loop goes on
    // from the first byte not yet stored. The explicit position leaves the descriptor's own offset
    // out of it, so the header can be written at 0 after the tiles.
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

// What a writing thread keeps from item to item.
struct CogWriter::Worker {
    ::libdeflate_compressor *compressor = nullptr;
    std::vector<std::uint32_t> words;  // the planes of the group being filled
    std::vector<unsigned char> bytes;  // a Byte image's plane, as stored
    // compress() allocates the compressor on the first plane it gives to libdeflate, so it is
    // still null in a worker that had no such plane.
    ~Worker() {
        if (compressor != nullptr) libdeflate_free_compressor(compressor);
    }
};

CogWriter::CogWriter(const CogImage &image, const std::string &path, unsigned threads)
    : image_(image), path_(path), threads_(std::max(1u, threads)) {
    // Checked before the file is opened: open truncates, so a refused image leaves a file already
    // at that path as it was.
    if (image.width < 1 || image.height < 1 || image.tile < 16 || image.tile % 16 != 0 ||
        image.bands.empty())
        throw std::runtime_error("no image to write");
    // fill_ holds the nodata value as the 32-bit pattern a sample has in the planes: a float's
    // bits for Float32, an integer's otherwise. A Byte image later takes its low 8 bits.
    if (image.sample == CogSample::Float32) {
        const float v = static_cast<float>(image.nodata);
        std::memcpy(&fill_, &v, 4);
    } else {
        const std::int32_t v = static_cast<std::int32_t>(image.nodata);
        std::memcpy(&fill_, &v, 4);
    }
    // Overviews halve the grid while it is larger than a tile.
    Level level{image.width, image.height, image.tile, 0, 0, 1};
    // Each level's size is rounded up from the full image, not from the level before, and its tile
    // is half as large, down to 16. The loop stops once the level fits in one tile of the full
    // image's size, not of its own: 1000 x 600 with tiles of 512 gives a second level of 500 x 300
    // with tiles of 256, still 2 x 2 tiles, and ends there.
    while (true) {
        level.across = (level.width + level.tile - 1) / level.tile;
        level.down = (level.height + level.tile - 1) / level.tile;
        levels_.push_back(level);
        if (level.width <= image.tile && level.height <= image.tile) break;
        const int f = level.factor * 2;
        level.width = (image.width + f - 1) / f;
        level.height = (image.height + f - 1) / f;
        level.tile = std::max(16, level.tile / 2);
        level.factor = f;
    }
    out_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd_ < 0) throw std::runtime_error(std::strerror(errno));
}

CogWriter::~CogWriter() {
    // write() sets out_fd_ to -1 when it closes the file itself; this close covers the runs that
    // failed or never got that far.
    if (out_fd_ >= 0) ::close(out_fd_);
}

// Rows and columns go through the same overview_source and differ only in the extent passed, so
// both axes are sampled by one rule.
int CogWriter::source_row(int level, int i) const {
    return overview_source(i, factor(level), image_.height);
}

int CogWriter::source_column(int level, int j) const {
    return overview_source(j, factor(level), image_.width);
}

std::size_t CogWriter::plane_bytes(int level) const {
    const std::size_t s =
        static_cast<std::size_t>(levels_[static_cast<std::size_t>(level)].tile);
    // Planes have the full tile size even at the right and bottom edges of the image: a Float32
    // tile of 512 takes 512 * 512 * 4 = 1048576 bytes, a Byte one 262144.
    return s * s * (image_.sample == CogSample::Byte ? 1 : 4);
}

// The most bytes a plane of `raw` bytes is stored in (its leader and trailer
// included), whatever it compresses to.
static std::uint64_t block_bound(std::size_t raw) { return raw + raw / 8 + 1024 + 8; }

bool CogWriter::compress(const void *raw, std::size_t raw_size, Worker &worker,
                         std::vector<unsigned char> *block) {
    // The block's size before it and its last four bytes after it.
    std::vector<unsigned char> &buffer = *block;
    // Zero means that there is no stream yet: it stays so when ISA-L is passed over or fails, and
    // sends the plane to libdeflate below.
    std::size_t size = 0;
    // ISA-L's level 0 deflate, about four times libdeflate's fastest level,
    // its stream starting from zeros: its bytes depend on the plane's alone
    // on any thread (its level 1 does not always give the same bytes for the
    // same plane).  Small planes, and any whose stream would not fit, go to
    // libdeflate's fastest level, which always does too.
    if (raw_size >= 64 * 1024 && raw_size <= UINT32_MAX / 2) {
        buffer.resize(raw_size + raw_size / 8 + 1024 + 8);
        isal_zstream stream;
        std::memset(&stream, 0, sizeof stream);
        isal_deflate_stateless_init(&stream);
        stream.next_in = static_cast<std::uint8_t *>(const_cast<void *>(raw));
        stream.avail_in = static_cast<std::uint32_t>(raw_size);
        // The stream starts 4 bytes in, leaving room for the leader, and the 8 bytes taken off
        // avail_out keep room for both leader and trailer.
        stream.next_out = buffer.data() + 4;
        stream.avail_out = static_cast<std::uint32_t>(buffer.size() - 8);
        stream.level = 0;
        stream.gzip_flag = IGZIP_ZLIB;  // the zlib header and Adler-32 trailer
        stream.end_of_stream = 1;
        stream.flush = NO_FLUSH;
        if (isal_deflate_stateless(&stream) == COMP_OK) size = stream.total_out;
    }
    if (size == 0) {
        if (worker.compressor == nullptr) worker.compressor = libdeflate_alloc_compressor(1);
        if (worker.compressor == nullptr) return false;
        const std::size_t bound = libdeflate_zlib_compress_bound(worker.compressor, raw_size);
        buffer.resize(bound + 8);
        size = libdeflate_zlib_compress(worker.compressor, raw, raw_size, buffer.data() + 4,
                                        bound);
    }
    // The trailer copies the stream's last 4 bytes, so it needs at least that many, and the leader
    // holds the size in 32 bits. The check against block_bound upholds the estimate from which
    // write() chose between classic TIFF and BigTIFF.
    if (size < 4 || size > UINT32_MAX || size + 8 > block_bound(raw_size)) return false;
    const std::uint32_t size32 = static_cast<std::uint32_t>(size);
    std::memcpy(buffer.data(), &size32, 4);
    // For a stream of 100 bytes, held at 4 to 103, this copies bytes 100 to 103 to 104 to 107,
    // giving a block of 108 bytes.
    std::memcpy(buffer.data() + 4 + size, buffer.data() + size, 4);
    buffer.resize(size + 8);
    // Finished blocks wait in memory until their group is stored; without this each could go on
    // holding a buffer of the worst-case size.
    buffer.shrink_to_fit();
    return true;
}

namespace {

// The fields of the IFD of one level but the tiles' places and sizes.
struct LevelFields {
    const CogImage &image;
    std::uint16_t bits, format;
    std::string xml, nodata;

    // Builds the texts once for all levels. Only a reference to the image is kept, so the image
    // must outlive this object.
    explicit LevelFields(const CogImage &im) : image(im) {
        const std::size_t bands = image.bands.size();
        xml = "<GDALMetadata>\n";
        for (const auto &item : image.metadata)
            xml += "  <Item name=\"" + xml_escaped(item.first) + "\">" +
                   xml_escaped(item.second) + "</Item>\n";
        // Band items carry a sample index counted from 0; the image's own items above have none
        // and so apply to the whole dataset.
        for (std::size_t b = 0; b < bands; ++b) {
            const CogBand &band = image.bands[b];
            const std::string sample = " sample=\"" + std::to_string(b) + "\"";
            if (!band.description.empty())
                xml += "  <Item name=\"DESCRIPTION\"" + sample + " role=\"description\">" +
                       xml_escaped(band.description) + "</Item>\n";
            for (const auto &item : band.metadata)
                xml += "  <Item name=\"" + xml_escaped(item.first) + "\"" + sample + ">" +
                       xml_escaped(item.second) + "</Item>\n";
            if (!band.unit.empty())
                xml += "  <Item name=\"UNITTYPE\"" + sample + " role=\"unittype\">" +
                       xml_escaped(band.unit) + "</Item>\n";
        }
        xml += "</GDALMetadata>";
        char text[64];
        // 17 significant digits are enough to read back the same double, while a plain value stays
        // short: -9999 is written as "-9999".
        std::snprintf(text, sizeof text, "%.17g", image.nodata);
        nodata = text;
        bits = image.sample == CogSample::Byte ? 8 : 32;
        format = image.sample == CogSample::Float32 ? 3
                 : image.sample == CogSample::Int32 ? 2
                                                    : 1;
    }

    // places and sizes need one entry for each tile of each band, all tiles of the first band
    // first. The values do not change the length of the resulting IFD, only their number does, so
    // zeros serve to measure it.
    std::vector<Field> operator()(bool overview, int width, int height, int tile,
                                  const std::vector<std::uint64_t> &places,
                                  const std::vector<std::uint64_t> &sizes, bool big) const {
        const std::size_t bands = image.bands.size();
        std::vector<Field> f;
        f.push_back(longs(254, {overview ? 1u : 0u}));
        f.push_back(longs(256, {static_cast<std::uint32_t>(width)}));
        f.push_back(longs(257, {static_cast<std::uint32_t>(height)}));
        f.push_back(shorts(258, std::vector<std::uint16_t>(bands, bits)));
        f.push_back(shorts(259, {8}));  // Adobe deflate
        f.push_back(shorts(262, {static_cast<std::uint16_t>(image.rgb ? 2 : 1)}));
        f.push_back(shorts(277, {static_cast<std::uint16_t>(bands)}));
        f.push_back(shorts(284, {2}));  // separate planes
        f.push_back(longs(322, {static_cast<std::uint32_t>(tile)}));
        f.push_back(longs(323, {static_cast<std::uint32_t>(tile)}));
        f.push_back(offsets(324, places, big));
        f.push_back(offsets(325, sizes, big));
        if (!image.rgb && bands > 1)
            f.push_back(shorts(338, std::vector<std::uint16_t>(bands - 1, 0)));
        f.push_back(shorts(339, std::vector<std::uint16_t>(bands, format)));
        if (!overview) {
            const std::array<double, 6> &gt = image.geotransform;
            // The scale is given as positive numbers, so a north-up image with gt[5] = -30 gets
            // 30. gt[2] and gt[4] are not read: the grid has to be unrotated.
            f.push_back(doubles(33550, {gt[1], -gt[5], 0.0}));
            f.push_back(doubles(33922, {0.0, 0.0, 0.0, gt[0], gt[3], 0.0}));
            // Projected (or, for EPSG:4326, geographic), pixels as areas,
            // the CRS by its EPSG code.
            const bool geographic = image.epsg == 4326;
            f.push_back(shorts(
                34735, {1, 1, 0, 3, 1024, 0, 1, static_cast<std::uint16_t>(geographic ? 2 : 1),
                        1025, 0, 1, 1, static_cast<std::uint16_t>(geographic ? 2048 : 3072), 0,
                        1, static_cast<std::uint16_t>(image.epsg)}));
            f.push_back(ascii(42112, xml));
        }
        f.push_back(ascii(42113, nodata));
        return f;
    }
};

std::string ghost_area() {
    char head[64];
    // The size is always padded to six digits and counts the text of kStructure without its
    // terminating zero.
    std::snprintf(head, sizeof head, "GDAL_STRUCTURAL_METADATA_SIZE=%06zu bytes\n",
                  sizeof kStructure - 1);
    return std::string(head) + kStructure;
}

}  // namespace

// The file's front: the header, the structural metadata and every level's
// IFD, with the tiles' places and sizes given (or zeros, for its size).
std::vector<unsigned char> CogWriter::header(
    const std::vector<std::vector<std::uint64_t>> &places,
    const std::vector<std::vector<std::uint64_t>> &sizes, bool big) const {
    const LevelFields fields(image_);
    // Measures an IFD as if it stood at 0. At its real position the padding before the outside
    // values can be up to 7 bytes longer, which the extra 8 bytes cover. The result is a multiple
    // of 8, so each later IFD keeps the alignment of the first.
    const auto ifd_size = [&](std::size_t l) {
        const std::size_t n = tiles_of(static_cast<int>(l)) * image_.bands.size();
        const Level &level = levels_[l];
        return ifd_bytes(fields(l > 0, level.width, level.height, level.tile,
                                std::vector<std::uint64_t>(n, 0),
                                std::vector<std::uint64_t>(n, 0), big),
                         0, 0, big)
                   .size() +
               8;  // room to align the next one
    };
    std::vector<unsigned char> front;
    if (big) {
        front = {'I', 'I', 43, 0, 8, 0, 0, 0};
        // The place of the first IFD stays zero until the structural metadata, which must directly
        // follow the header, has been added and its length is known.
        append(front, static_cast<std::uint64_t>(0));
    } else {
        front = {'I', 'I', 42, 0};
        append(front, static_cast<std::uint32_t>(0));
    }
    const std::string ghost = ghost_area();
    front.insert(front.end(), ghost.begin(), ghost.end());
    if (front.size() % 2 != 0) front.push_back(0);
    const std::uint64_t first_ifd = front.size();
    if (big) {
        std::memcpy(front.data() + 8, &first_ifd, 8);
    } else {
        const std::uint32_t v = static_cast<std::uint32_t>(first_ifd);
        std::memcpy(front.data() + 4, &v, 4);
    }
    for (std::size_t l = 0; l < levels_.size(); ++l) {
        const std::uint64_t here = front.size();
        const std::size_t size = ifd_size(l);
        // The link can be set before the next IFD exists because each one takes exactly the size
        // reserved for it. The last gets 0, which ends the chain.
        const std::uint64_t next = l + 1 < levels_.size() ? here + size : 0;
        const Level &level = levels_[l];
        const std::size_t n = tiles_of(static_cast<int>(l)) * image_.bands.size();
        std::vector<unsigned char> ifd;
        if (places.empty())
            ifd = ifd_bytes(
                fields(l > 0, level.width, level.height, level.tile,
                       std::vector<std::uint64_t>(n, 0), std::vector<std::uint64_t>(n, 0), big),
                here, next, big);
        else
            ifd = ifd_bytes(
                fields(l > 0, level.width, level.height, level.tile, places[l], sizes[l], big),
                here, next, big);
        // Fills the IFD up to its reserved size, so that the next one begins where the link above
        // says.
        ifd.resize(size, 0);
        front.insert(front.end(), ifd.begin(), ifd.end());
    }
    return front;
}

std::uint64_t CogWriter::header_bytes(bool big) const { return header({}, {}, big).size(); }

bool CogWriter::write(const CogSource &source, int band_group,
                      const std::function<void(double)> &progress, std::string *why) {
    // The group size is brought into the range 1 to the number of bands, and the last group may be
    // smaller: 5 bands in groups of 2 make 3 groups, the last with one band.
    const int bands = static_cast<int>(image_.bands.size());
    const int group = std::max(1, std::min(band_group, bands));
    const int groups = (bands + group - 1) / group;
    const int top = static_cast<int>(levels_.size()) - 1;

    // The items in the file's order: the smallest overview first, group
    // after group, each group's tiles row after row.
    std::vector<Item> items;
    // An item is one tile of one group of bands. Its index is first_item[level] + group * tiles +
    // tile, and the storing loop below relies on this order to find it.
    std::vector<std::size_t> first_item(levels_.size());
    for (int l = top; l >= 0; --l) {
        first_item[static_cast<std::size_t>(l)] = items.size();
        for (int g = 0; g < groups; ++g)
            for (std::size_t t = 0; t < tiles_of(l); ++t) {
                Item item;
                item.level = l;
                item.group = g;
                item.tile = static_cast<int>(t);
                items.push_back(std::move(item));
            }
    }

    // A classic TIFF when no planes can take it past 4 GiB.
    std::uint64_t bound = header_bytes(false);
    for (int l = 0; l <= top; ++l)
        bound += tiles_of(l) * static_cast<std::uint64_t>(bands) * block_bound(plane_bytes(l));
    // Decided from the worst case, since the places must fit before any plane is compressed. Ten
    // Float32 bands of 400 tiles of 512 are bounded by 4000 * 1180680 = 4722720000 bytes, so the
    // file becomes a BigTIFF even if it compresses to far less.
    const bool big = bound >= (std::uint64_t{1} << 32);
    const std::uint64_t head = header_bytes(big);

    // Each level's plane of fill alone, stored for the tiles of fill alone.
    std::vector<std::vector<unsigned char>> fill_block(levels_.size());
    {
        Worker worker;
        for (int l = 0; l <= top; ++l) {
            const std::size_t s =
                static_cast<std::size_t>(levels_[static_cast<std::size_t>(l)].tile);
            std::vector<unsigned char> plane(plane_bytes(l));
            if (image_.sample == CogSample::Byte)
                std::fill(plane.begin(), plane.end(), static_cast<unsigned char>(fill_));
            else
                for (std::size_t c = 0; c < s * s; ++c) std::memcpy(&plane[4 * c], &fill_, 4);
            // Compressed once per level and then written for every tile the source leaves
            // unfilled; each such tile still gets its own copy in the file.
            if (!compress(plane.data(), plane.size(), worker,
                          &fill_block[static_cast<std::size_t>(l)])) {
                *why = "deflate failed";
                return false;
            }
        }
    }

    // The mutex guards next, released, stop, thrown, failure and the items' done flags. The
    // threads wait on room for the window to move, the calling thread waits on item_done for the
    // item it has to store next.
    std::mutex mutex;
    std::condition_variable item_done, room;
    std::size_t next = 0;      // the next item for a thread
    std::size_t released = 0;  // the items before this one are stored
    bool stop = false;
    std::exception_ptr thrown;
    std::string failure;
    // Items ahead of the group being stored: the rest of its level's group
    // and a few per thread.
    const auto ahead = [&](std::size_t i) {
        // The window must cover at least a whole group, because released moves only when all its
        // tiles are stored; a smaller one would leave both sides waiting for each other. With 4
        // tiles and 8 threads it is 4 * 2 + 16 = 24 items.
        return tiles_of(items[i].level) * 2 + 2 * static_cast<std::size_t>(threads_);
    };
    const auto work = [&](unsigned index) {
        Worker worker;
        const std::size_t s0 = static_cast<std::size_t>(levels_[0].tile);
        // Sized for level 0, whose tiles are the largest; smaller levels use the front of the
        // buffer, with their planes s * s words apart.
        worker.words.resize(s0 * s0 * static_cast<std::size_t>(group));
        while (true) {
            std::size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The test against items.size() has to come before ahead(released): after the last
                // group released equals items.size(), and items[released] would be out of range.
                room.wait(lock, [&] {
                    return stop || next >= items.size() || next < released + ahead(released);
                });
                if (stop || next >= items.size()) return;
                i = next++;
            }
            Item &item = items[i];
            const Level &level = levels_[static_cast<std::size_t>(item.level)];
            const std::size_t s = static_cast<std::size_t>(level.tile);
            CogPlanes planes;
            planes.level = item.level;
            planes.tx = item.tile % level.across;
            planes.ty = item.tile / level.across;
            planes.tile = level.tile;
            planes.band_first = item.group * group;
            planes.band_count = std::min(group, bands - planes.band_first);
            planes.words = worker.words.data();
            std::vector<std::vector<unsigned char>> blocks;
            bool filled = false, ok = true;
            try {
                // Runs outside the lock, so source is called from several threads at once, each
                // with its own index and buffer. A false result means that the tile holds fill
                // alone, and the buffer is then not read.
                filled = source(planes, index);
            } catch (...) {
                // An exception must not leave the thread, which would end the program. The first
                // one is kept for the calling thread to throw again, and both conditions are
                // notified so that nobody goes on waiting.
                std::lock_guard<std::mutex> lock(mutex);
                if (!thrown) thrown = std::current_exception();
                stop = true;
                room.notify_all();
                item_done.notify_all();
                return;
            }
            if (filled) {
                blocks.resize(static_cast<std::size_t>(planes.band_count));
                for (int k = 0; k < planes.band_count && ok; ++k) {
                    const std::uint32_t *plane =
                        planes.words + static_cast<std::size_t>(k) * s * s;
                    const void *raw = plane;
                    if (image_.sample == CogSample::Byte) {
                        worker.bytes.resize(s * s);
                        // The source delivers 32-bit words for every sample type; a Byte image
                        // keeps the low 8 bits of each.
                        for (std::size_t c = 0; c < s * s; ++c)
                            worker.bytes[c] = static_cast<unsigned char>(plane[c]);
                        raw = worker.bytes.data();
                    }
                    ok = compress(raw, plane_bytes(item.level), worker,
                                  &blocks[static_cast<std::size_t>(k)]);
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (!ok) {
                if (failure.empty()) failure = "deflate failed";
                stop = true;
                room.notify_all();
            }
            // The blocks are handed over before done is set, under the same lock. After that the
            // thread no longer touches the item, so the calling thread can read its blocks without
            // the lock.
            item.blocks = std::move(blocks);
            item.fill = !filled;
            item.done = true;
            item_done.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threads_; ++t) threads.emplace_back(work, t);
    // Threads in the middle of an item finish it before they see stop. Every return after they are
    // started must come through here first, since destroying a thread that is not joined ends the
    // program.
    const auto stop_threads = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        room.notify_all();
        for (std::thread &t : threads) t.join();
        threads.clear();
    };

    // The planes in the file's order, through a buffer of a few MiB.
    std::vector<std::vector<std::uint64_t>> places(levels_.size()), sizes(levels_.size());
    for (int l = 0; l <= top; ++l) {
        places[static_cast<std::size_t>(l)].resize(tiles_of(l) *
                                                   static_cast<std::size_t>(bands));
        sizes[static_cast<std::size_t>(l)].resize(tiles_of(l) *
                                                  static_cast<std::size_t>(bands));
    }
    std::vector<unsigned char> staged;
    constexpr std::size_t kStage = std::size_t{8} << 20;
    staged.reserve(kStage);
    std::uint64_t at = head, staged_at = head;
    bool written = true;
    int write_errno = 0;
    // errno is saved at once, before later calls can change it. After a failure nothing more is
    // written, though the buffer is still emptied and staged_at moves on.
    const auto flush = [&] {
        if (!staged.empty() && written &&
            !write_all(out_fd_, staged.data(), staged.size(), staged_at)) {
            written = false;
            write_errno = errno;
        }
        staged_at += staged.size();
        staged.clear();
    };
    const std::size_t total = static_cast<std::size_t>(bands) * [&] {
        std::size_t n = 0;
        for (int l = 0; l <= top; ++l) n += tiles_of(l);
        return n;
    }();
    std::size_t stored = 0;
    auto last_report = std::chrono::steady_clock::now();
    for (int l = top; l >= 0 && written; --l) {
        const std::size_t tiles = tiles_of(l);
        for (int g = 0; g < groups && written; ++g) {
            const std::size_t first =
                first_item[static_cast<std::size_t>(l)] + static_cast<std::size_t>(g) * tiles;
            const int b0 = g * group, b1 = std::min(bands, b0 + group);
            // Bands are the outer loop here, so each band's tiles lie together in the file,
            // whereas an item holds one tile of all the group's bands. The first band therefore
            // already waits for every item of the group.
            for (int b = b0; b < b1 && written; ++b)
                for (std::size_t t = 0; t < tiles; ++t) {
                    Item &item = items[first + t];
                    {
                        std::unique_lock<std::mutex> lock(mutex);
                        item_done.wait(lock, [&] { return item.done || stop; });
                        // Reached when a thread stopped the work before this item was made. The
                        // lock must be given up first, as stop_threads takes the same mutex.
                        if (!item.done) {
                            lock.unlock();
                            stop_threads();
                            if (thrown) std::rethrow_exception(thrown);
                            *why =
                                failure.empty() ? "the map's tiles were not all made" : failure;
                            return false;
                        }
                    }
                    const std::vector<unsigned char> &block =
                        item.fill ? fill_block[static_cast<std::size_t>(l)]
                                  : item.blocks[static_cast<std::size_t>(b - b0)];
                    // The IFD lists all tiles of band 0, then those of band 1, and so on: with 4
                    // tiles, tile 1 of band 2 is entry 9.
                    const std::size_t k = static_cast<std::size_t>(b) * tiles + t;
                    // Place and size describe the zlib stream alone, without leader and trailer. A
                    // block of 108 bytes at 5000 is listed at 5004 with 100 bytes, and the next
                    // block starts at 5108.
                    places[static_cast<std::size_t>(l)][k] = at + 4;
                    sizes[static_cast<std::size_t>(l)][k] = block.size() - 8;
                    // A block larger than the whole buffer also meets this condition, so earlier
                    // blocks are written and staged is empty before assign replaces its contents
                    // below.
                    if (staged.size() + block.size() > kStage) flush();
                    if (block.size() > kStage) {
                        staged.assign(block.begin(), block.end());
                        flush();
                    } else {
                        staged.insert(staged.end(), block.begin(), block.end());
                    }
                    at += block.size();
                    ++stored;
                }
            // The group is stored: its planes go, and the threads move on.
            {
                // Swapping with an empty vector gives the memory back, which clear() need not do.
                // Moving released under the lock, then notifying, lets waiting threads see the new
                // window.
                std::lock_guard<std::mutex> lock(mutex);
                for (std::size_t t = 0; t < tiles; ++t)
                    std::vector<std::vector<unsigned char>>().swap(items[first + t].blocks);
                released = first + tiles;
            }
            room.notify_all();
            const auto now = std::chrono::steady_clock::now();
            // Reports come from the calling thread, after a whole group and at least 50 ms apart.
            // They stay at or below 0.99, as 1.0 is kept for a file that has been closed without
            // error.
            if (progress && now - last_report > std::chrono::milliseconds(50)) {
                last_report = now;
                progress(0.99 * static_cast<double>(stored) / static_cast<double>(total));
            }
        }
    }
    flush();
    // With all threads joined, thrown and failure can be read without the lock. The checks are
    // needed even when the loop ran to its end, because an item whose compression failed is marked
    // done as well.
    stop_threads();
    if (thrown) std::rethrow_exception(thrown);
    if (!failure.empty()) {
        *why = failure;
        return false;
    }
    if (!written) {
        *why = std::strerror(write_errno);
        return false;
    }
    const std::vector<unsigned char> front = header(places, sizes, big);
    // The first tile was placed at head, measured with zeros for places and sizes. A longer header
    // would overwrite that tile, and a shorter one would mean the two passes disagreed.
    if (front.size() != head) {
        *why = "the file's header came out the wrong size";
        return false;
    }
    // Writing the front last means that until then the file begins with a hole of zeros, so an
    // interrupted run does not leave something that looks like a complete TIFF.
    if (!write_all(out_fd_, front.data(), front.size(), 0)) {
        *why = std::strerror(errno);
        return false;
    }
    // The member is cleared before the close, so the destructor does not close the descriptor a
    // second time even if this close reports an error. Such an error counts as a failure because
    // the system may report a failed write only at this point.
    const int fd = out_fd_;
    out_fd_ = -1;
    if (::close(fd) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (progress) progress(1.0);
    return true;
}

}  // namespace vorpa_cli
