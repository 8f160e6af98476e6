#include "cog_writer.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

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
    std::uint16_t tag = 0, type = 0;
    std::uint64_t count = 0;
    std::vector<unsigned char> bytes;
};

template <typename T>
void append(std::vector<unsigned char> &out, T value) {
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
    std::sort(fields.begin(), fields.end(),
              [](const Field &a, const Field &b) { return a.tag < b.tag; });
    const std::size_t inline_size = big ? 8 : 4;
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
        if (f.bytes.size() <= inline_size) {
            std::vector<unsigned char> value = f.bytes;
            value.resize(inline_size, 0);
            out.insert(out.end(), value.begin(), value.end());
            continue;
        }
        const std::uint64_t where = extra_at + extra.size();
        if (big)
            append(out, where);
        else
            append(out, static_cast<std::uint32_t>(where));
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

// Copies `size` bytes at `from` of `in` to `to` of `out`: in the kernel when
// it can, through a buffer when it cannot.
bool copy_range(int in, std::uint64_t from, int out, std::uint64_t to, std::size_t size,
                std::vector<unsigned char> &buffer) {
    while (size > 0) {
        loff_t a = static_cast<loff_t>(from), b = static_cast<loff_t>(to);
        const ssize_t n = ::copy_file_range(in, &a, out, &b, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        from += static_cast<std::uint64_t>(n);
        to += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    while (size > 0) {
        buffer.resize(std::min<std::size_t>(size, std::size_t{1} << 20));
        const ssize_t n = ::pread(in, buffer.data(), buffer.size(), static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !write_all(out, buffer.data(), static_cast<std::size_t>(n), to))
            return false;
        from += static_cast<std::uint64_t>(n);
        to += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A file that goes when it is closed: unnamed where the file system allows,
// else named beside `near` and removed at once.
int scratch_file(const std::string &near) {
    const std::size_t slash = near.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : near.substr(0, slash + 1);
    int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = near + ".tiles-XXXXXX";
    fd = ::mkostemp(&name[0], O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

CogTile::CogTile(std::size_t size) : size_(size) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    mapped_ = std::max(kHuge, (size * 4 + kHuge - 1) / kHuge * kHuge);
    void *p =
        ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, mapped_, MADV_HUGEPAGE);
    words_ = static_cast<std::uint32_t *>(p);
}

CogTile::~CogTile() { ::munmap(words_, mapped_); }

CogWriter::CogWriter(const CogImage &image, const std::string &path, unsigned threads)
    : image_(image), path_(path) {
    if (image.width < 1 || image.height < 1 || image.tile < 16 || image.tile % 16 != 0 ||
        image.bands.empty())
        throw std::runtime_error("no image to write");
    if (image.sample == CogSample::Float32) {
        const float v = static_cast<float>(image.nodata);
        std::memcpy(&fill_, &v, 4);
    } else {
        const std::int32_t v = static_cast<std::int32_t>(image.nodata);
        std::memcpy(&fill_, &v, 4);
    }
    // Overviews halve the grid while it is larger than a tile.
    Level level{image.width, image.height, image.tile, 0, 0, 1};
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
    std::size_t total = 0;
    for (std::size_t l = 0; l < levels_.size(); ++l) {
        level_first_.push_back(total);
        total += tiles_of(static_cast<int>(l)) * image.bands.size();
    }
    stored_.resize(total);
    fill_stored_.resize(levels_.size());
    for (std::size_t l = 0; l < levels_.size(); ++l)
        fill_once_.push_back(std::make_unique<std::once_flag>());

    // How many full-resolution tiles each overview tile takes cells from.
    pending_.resize(levels_.size());
    for (std::size_t l = 1; l < levels_.size(); ++l) {
        pending_[l].resize(tiles_of(static_cast<int>(l)));
        for (auto &p : pending_[l]) p = std::make_unique<Pending>();
    }
    const Level &full = levels_[0];
    for (std::size_t l = 1; l < levels_.size(); ++l) {
        const Level &o = levels_[l];
        // Overview row i takes full-resolution row min(i f + f/2, height-1).
        const auto source_tile = [&](int i, int size) {
            return std::min(i * o.factor + o.factor / 2, size - 1) / image.tile;
        };
        // The full-resolution tiles each overview tile takes cells from (a
        // few each).
        std::vector<std::vector<int>> sources(tiles_of(static_cast<int>(l)));
        for (int i = 0; i < o.height; ++i) {
            const int ty = source_tile(i, full.height);
            for (int j = 0; j < o.width; ++j) {
                const int tx = source_tile(j, full.width);
                const std::size_t t =
                    static_cast<std::size_t>(i / o.tile) * static_cast<std::size_t>(o.across) +
                    static_cast<std::size_t>(j / o.tile);
                const int source = ty * full.across + tx;
                std::vector<int> &s = sources[t];
                if (std::find(s.begin(), s.end(), source) == s.end()) s.push_back(source);
            }
        }
        for (std::size_t t = 0; t < sources.size(); ++t)
            pending_[l][t]->waiting = static_cast<int>(sources[t].size());
    }

    out_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd_ < 0) throw std::runtime_error(std::strerror(errno));
    scratch_fd_ = scratch_file(path);
    if (scratch_fd_ < 0) {
        const std::string why = std::strerror(errno);
        ::close(out_fd_);
        throw std::runtime_error(why);
    }
    for (unsigned t = 0; t < std::max(1u, threads); ++t)
        threads_.emplace_back([this] { work(); });
}

CogWriter::~CogWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_added_.notify_all();
    for (std::thread &t : threads_) t.join();
    if (out_fd_ >= 0) ::close(out_fd_);
    if (scratch_fd_ >= 0) ::close(scratch_fd_);
}

std::size_t CogWriter::tile_bytes(int level) const {
    const std::size_t s =
        static_cast<std::size_t>(levels_[static_cast<std::size_t>(level)].tile);
    return s * s * (image_.sample == CogSample::Byte ? 1 : 4);
}

std::unique_ptr<CogTile> CogWriter::take(std::size_t size, bool fill) {
    std::unique_ptr<CogTile> tile;
    {
        std::lock_guard<std::mutex> lock(spare_mutex_);
        for (auto &s : spare_)
            if (s && s->size() == size) {
                tile = std::move(s);
                s = std::move(spare_.back());
                spare_.pop_back();
                break;
            }
    }
    if (!tile) tile = std::make_unique<CogTile>(size);
    if (fill) std::fill(tile->data(), tile->data() + size, fill_);
    return tile;
}

// The tile shared by its bands' jobs; its buffer kept for the next tile once
// the last of them is done.
std::shared_ptr<const CogTile> CogWriter::shared(std::unique_ptr<CogTile> tile) {
    if (!tile) return nullptr;
    return std::shared_ptr<const CogTile>(tile.release(), [this](const CogTile *t) {
        std::unique_ptr<CogTile> own(const_cast<CogTile *>(t));
        std::lock_guard<std::mutex> lock(spare_mutex_);
        spare_.push_back(std::move(own));
    });
}

std::unique_ptr<CogTile> CogWriter::new_tile(bool fill) {
    const std::size_t s = static_cast<std::size_t>(image_.tile);
    return take(s * s * image_.bands.size(), fill);
}

void CogWriter::fail(const std::string &why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.empty()) failure_ = why;
}

void CogWriter::submit(int level, int tile, std::shared_ptr<const CogTile> data) {
    const int bands = static_cast<int>(image_.bands.size());
    const std::size_t plane = tile_bytes(level);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int b = 0; b < bands; ++b) {
            jobs_.push_back(Job{level, tile, b, data});
            if (data) queued_bytes_ += plane;
        }
        jobs_total_ += static_cast<std::size_t>(bands);
    }
    work_added_.notify_all();
}

// Takes the cells of full-resolution tile (tx, ty) its overview tiles need;
// hands over the overview tiles it completes.
void CogWriter::reduce(int tx, int ty, const CogTile *tile) {
    const Level &full = levels_[0];
    const std::size_t ts = static_cast<std::size_t>(image_.tile);
    const std::size_t bands = image_.bands.size();
    for (std::size_t l = 1; l < levels_.size(); ++l) {
        const Level &o = levels_[l];
        const int f = o.factor, h = f / 2;
        // The overview rows and columns whose source lies in this tile.
        const auto span = [&](int t, int size, int count, int *first, int *end) {
            const int lo = t * image_.tile, hi = std::min(size, (t + 1) * image_.tile);
            *first = std::max(0, (lo - h + f - 1) / f);
            while (*first > 0 && std::min((*first - 1) * f + h, size - 1) >= lo) --*first;
            while (*first < count && std::min(*first * f + h, size - 1) < lo) ++*first;
            *end = *first;
            while (*end < count && std::min(*end * f + h, size - 1) < hi) ++*end;
        };
        int i0, i1, j0, j1;
        span(ty, full.height, o.height, &i0, &i1);
        span(tx, full.width, o.width, &j0, &j1);
        const std::size_t os = static_cast<std::size_t>(o.tile);
        for (int oy = i0 / o.tile; oy <= (i1 - 1) / o.tile && i1 > i0; ++oy) {
            for (int ox = j0 / o.tile; ox <= (j1 - 1) / o.tile && j1 > j0; ++ox) {
                const std::size_t t =
                    static_cast<std::size_t>(oy) * static_cast<std::size_t>(o.across) +
                    static_cast<std::size_t>(ox);
                Pending &p = *pending_[l][t];
                std::unique_ptr<CogTile> done;
                {
                    std::lock_guard<std::mutex> lock(p.mutex);
                    if (tile != nullptr) {
                        if (!p.data) p.data = take(os * os * bands, true);
                        const int ra = std::max(i0, oy * o.tile);
                        const int rb = std::min(i1, (oy + 1) * o.tile);
                        const int ca = std::max(j0, ox * o.tile);
                        const int cb = std::min(j1, (ox + 1) * o.tile);
                        for (std::size_t b = 0; b < bands; ++b) {
                            const std::uint32_t *src = tile->data() + b * ts * ts;
                            std::uint32_t *dst = p.data->data() + b * os * os;
                            for (int i = ra; i < rb; ++i) {
                                const std::size_t sr = static_cast<std::size_t>(
                                    std::min(i * f + h, full.height - 1) - ty * image_.tile);
                                std::uint32_t *row =
                                    dst + static_cast<std::size_t>(i - oy * o.tile) * os;
                                for (int j = ca; j < cb; ++j) {
                                    const std::size_t sc = static_cast<std::size_t>(
                                        std::min(j * f + h, full.width - 1) - tx * image_.tile);
                                    row[j - ox * o.tile] = src[sr * ts + sc];
                                }
                            }
                        }
                    }
                    if (--p.waiting == 0)
                        done = std::move(p.data);
                    else
                        continue;
                }
                submit(static_cast<int>(l), static_cast<int>(t), shared(std::move(done)));
            }
        }
    }
}

void CogWriter::put_tile(int tx, int ty, std::unique_ptr<CogTile> tile) {
    const Level &full = levels_[0];
    if (tx < 0 || ty < 0 || tx >= full.across || ty >= full.down) {
        fail("a tile outside the image");
        return;
    }
    // Waits while the threads have more than a few dozen bands queued: the
    // tile then comes on top, enough to keep every thread busy.
    const std::size_t limit = std::size_t{64} << 20;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        work_done_.wait(lock, [&] { return queued_bytes_ < limit || !failure_.empty(); });
    }
    std::shared_ptr<const CogTile> data = shared(std::move(tile));
    reduce(tx, ty, data.get());
    submit(0, ty * full.across + tx, std::move(data));
}

bool CogWriter::compress(const Job &job, Worker &worker) {
    const std::size_t s =
        static_cast<std::size_t>(levels_[static_cast<std::size_t>(job.level)].tile);
    const std::size_t cells = s * s;
    const void *raw =
        job.data ? job.data->data() + static_cast<std::size_t>(job.band) * cells : nullptr;
    std::size_t raw_size = cells * 4;
    if (image_.sample == CogSample::Byte || !job.data) {
        const std::uint32_t *words = static_cast<const std::uint32_t *>(raw);
        std::vector<unsigned char> &p = worker.plane;
        p.resize(raw_size);
        if (image_.sample == CogSample::Byte) {
            raw_size = cells;
            for (std::size_t c = 0; c < cells; ++c)
                p[c] = static_cast<unsigned char>(words != nullptr ? words[c] : fill_);
        } else {
            for (std::size_t c = 0; c < cells; ++c) std::memcpy(&p[4 * c], &fill_, 4);
        }
        raw = p.data();
    }
    // The block's size before it and its last four bytes after it.
    std::vector<unsigned char> &buffer = worker.block;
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
        if (worker.compressor == nullptr) {
            fail("no memory for the compressor");
            return false;
        }
        const std::size_t bound = libdeflate_zlib_compress_bound(worker.compressor, raw_size);
        buffer.resize(bound + 8);
        size = libdeflate_zlib_compress(worker.compressor, raw, raw_size, buffer.data() + 4,
                                        bound);
    }
    if (size < 4 || size > UINT32_MAX) {
        fail("deflate failed");
        return false;
    }
    const std::uint32_t size32 = static_cast<std::uint32_t>(size);
    std::memcpy(buffer.data(), &size32, 4);
    std::memcpy(buffer.data() + 4 + size, buffer.data() + size, 4);
    const std::uint64_t at = scratch_end_.fetch_add(size + 8);
    if (!write_all(scratch_fd_, buffer.data(), size + 8, at)) {
        fail(std::string("cannot store a tile: ") + std::strerror(errno));
        return false;
    }
    Stored record{at, size32, true};
    if (job.data) {
        stored(job.level, job.band, job.tile) = record;
    } else {
        fill_stored_[static_cast<std::size_t>(job.level)] = record;
    }
    return true;
}

void CogWriter::work() {
    Worker worker;
    struct Free {
        Worker &w;
        ~Free() {
            if (w.compressor != nullptr) libdeflate_free_compressor(w.compressor);
        }
    } free_compressor{worker};
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        work_added_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        const std::size_t plane = job.data ? tile_bytes(job.level) : 0;
        if (job.data) {
            compress(job, worker);
        } else {
            // Every band of a tile of fill alone: its bytes once per level.
            std::call_once(*fill_once_[static_cast<std::size_t>(job.level)],
                           [&] { compress(job, worker); });
            stored(job.level, job.band, job.tile) =
                fill_stored_[static_cast<std::size_t>(job.level)];
        }
        job.data.reset();
        lock.lock();
        queued_bytes_ -= plane;
        ++jobs_done_;
        work_done_.notify_all();
    }
}

bool CogWriter::finish(const std::function<void(double)> &progress, std::string *why) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!work_done_.wait_for(lock, std::chrono::milliseconds(100), [&] {
            return (jobs_.empty() && jobs_done_ == jobs_total_) || !failure_.empty();
        })) {
            const double share = jobs_total_ == 0 ? 0.0
                                                  : static_cast<double>(jobs_done_) /
                                                        static_cast<double>(stored_.size());
            lock.unlock();
            if (progress) progress(0.9 * std::min(1.0, share));
            lock.lock();
        }
        if (!failure_.empty()) {
            *why = failure_;
            return false;
        }
    }
    for (const Stored &s : stored_)
        if (!s.set) {
            *why = "a tile of the map was never placed";
            return false;
        }
    return assemble(progress, why);
}

bool CogWriter::assemble(const std::function<void(double)> &progress, std::string *why) {
    const std::size_t bands = image_.bands.size();
    std::uint64_t data_bytes = 0;
    for (const Stored &s : stored_) data_bytes += s.size + 8;

    // The fields of every IFD but the tiles' places, which follow from the
    // IFDs' sizes.
    std::string xml = "<GDALMetadata>\n";
    for (const auto &item : image_.metadata)
        xml += "  <Item name=\"" + xml_escaped(item.first) + "\">" + xml_escaped(item.second) +
               "</Item>\n";
    for (std::size_t b = 0; b < bands; ++b) {
        const CogBand &band = image_.bands[b];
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
    char nodata[64];
    std::snprintf(nodata, sizeof nodata, "%.17g", image_.nodata);
    const std::uint16_t bits = image_.sample == CogSample::Byte ? 8 : 32;
    const std::uint16_t format = image_.sample == CogSample::Float32 ? 3
                                 : image_.sample == CogSample::Int32 ? 2
                                                                     : 1;
    const auto fields_of = [&](std::size_t l, const std::vector<std::uint64_t> &places,
                               const std::vector<std::uint64_t> &sizes, bool big) {
        const Level &level = levels_[l];
        std::vector<Field> f;
        f.push_back(longs(254, {l == 0 ? 0u : 1u}));
        f.push_back(longs(256, {static_cast<std::uint32_t>(level.width)}));
        f.push_back(longs(257, {static_cast<std::uint32_t>(level.height)}));
        f.push_back(shorts(258, std::vector<std::uint16_t>(bands, bits)));
        f.push_back(shorts(259, {8}));  // Adobe deflate
        f.push_back(shorts(262, {static_cast<std::uint16_t>(image_.rgb ? 2 : 1)}));
        f.push_back(shorts(277, {static_cast<std::uint16_t>(bands)}));
        f.push_back(shorts(284, {2}));  // separate planes
        f.push_back(longs(322, {static_cast<std::uint32_t>(level.tile)}));
        f.push_back(longs(323, {static_cast<std::uint32_t>(level.tile)}));
        f.push_back(offsets(324, places, big));
        f.push_back(offsets(325, sizes, big));
        if (!image_.rgb && bands > 1)
            f.push_back(shorts(338, std::vector<std::uint16_t>(bands - 1, 0)));
        f.push_back(shorts(339, std::vector<std::uint16_t>(bands, format)));
        if (l == 0) {
            const std::array<double, 6> &gt = image_.geotransform;
            f.push_back(doubles(33550, {gt[1], -gt[5], 0.0}));
            f.push_back(doubles(33922, {0.0, 0.0, 0.0, gt[0], gt[3], 0.0}));
            // Projected (or, for EPSG:4326, geographic), pixels as areas,
            // the CRS by its EPSG code.
            const bool geographic = image_.epsg == 4326;
            f.push_back(shorts(
                34735, {1, 1, 0, 3, 1024, 0, 1, static_cast<std::uint16_t>(geographic ? 2 : 1),
                        1025, 0, 1, 1, static_cast<std::uint16_t>(geographic ? 2048 : 3072), 0,
                        1, static_cast<std::uint16_t>(image_.epsg)}));
            f.push_back(ascii(42112, xml));
        }
        f.push_back(ascii(42113, nodata));
        return f;
    };
    const auto ifd_size = [&](std::size_t l, bool big) {
        const std::size_t n = tiles_of(static_cast<int>(l)) * bands;
        return ifd_bytes(fields_of(l, std::vector<std::uint64_t>(n, 0),
                                   std::vector<std::uint64_t>(n, 0), big),
                         0, 0, big)
                   .size() +
               8;  // room to align the next one
    };
    char ghost_head[64];
    std::snprintf(ghost_head, sizeof ghost_head, "GDAL_STRUCTURAL_METADATA_SIZE=%06zu bytes\n",
                  sizeof kStructure - 1);
    const std::string ghost = std::string(ghost_head) + kStructure;
    std::uint64_t head = 0;
    bool big = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        big = attempt == 1;
        head = (big ? 16 : 8) + ghost.size();
        head += head % 2;
        for (std::size_t l = 0; l < levels_.size(); ++l) head += ifd_size(l, big);
        if (head + data_bytes < (std::uint64_t{1} << 32)) break;
    }

    // The tiles' places: the smallest overview first, each image band after
    // band, each band's tiles row after row, each after its leader.
    std::vector<std::vector<std::uint64_t>> places(levels_.size()), sizes(levels_.size());
    std::uint64_t at = head;
    for (std::size_t l = levels_.size(); l-- > 0;) {
        const std::size_t n = tiles_of(static_cast<int>(l)) * bands;
        places[l].resize(n);
        sizes[l].resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Stored &s = stored_[level_first_[l] + i];
            places[l][i] = at + 4;
            sizes[l][i] = s.size;
            at += s.size + 8;
        }
    }
    std::vector<unsigned char> front;
    if (big) {
        front = {'I', 'I', 43, 0, 8, 0, 0, 0};
        append(front, static_cast<std::uint64_t>(0));
    } else {
        front = {'I', 'I', 42, 0};
        append(front, static_cast<std::uint32_t>(0));
    }
    front.insert(front.end(), ghost.begin(), ghost.end());
    if (front.size() % 2 != 0) front.push_back(0);
    const std::uint64_t first_ifd = front.size();
    if (big)
        std::memcpy(front.data() + 8, &first_ifd, 8);
    else {
        const std::uint32_t v = static_cast<std::uint32_t>(first_ifd);
        std::memcpy(front.data() + 4, &v, 4);
    }
    for (std::size_t l = 0; l < levels_.size(); ++l) {
        const std::uint64_t here = front.size();
        const std::uint64_t next = l + 1 < levels_.size() ? here + ifd_size(l, big) : 0;
        std::vector<unsigned char> ifd =
            ifd_bytes(fields_of(l, places[l], sizes[l], big), here, next, big);
        ifd.resize(static_cast<std::size_t>(ifd_size(l, big)), 0);
        front.insert(front.end(), ifd.begin(), ifd.end());
    }
    if (front.size() != head) {
        *why = "the file's header came out the wrong size";
        return false;
    }
    if (!write_all(out_fd_, front.data(), front.size(), 0)) {
        *why = std::strerror(errno);
        return false;
    }

    // The tiles, in the kernel, on the threads.
    struct Move {
        std::uint64_t from, to;
        std::size_t size;
    };
    std::vector<Move> moves;
    moves.reserve(stored_.size());
    for (std::size_t l = levels_.size(); l-- > 0;) {
        const std::size_t n = tiles_of(static_cast<int>(l)) * bands;
        for (std::size_t i = 0; i < n; ++i) {
            const Stored &s = stored_[level_first_[l] + i];
            moves.push_back({s.offset, places[l][i] - 4, static_cast<std::size_t>(s.size) + 8});
        }
    }
    std::atomic<std::size_t> next{0}, moved{0};
    std::atomic<bool> failed{false};
    std::atomic<int> error{0};
    const auto mover = [&] {
        std::vector<unsigned char> buffer;
        while (!failed) {
            const std::size_t i = next.fetch_add(1);
            if (i >= moves.size()) return;
            if (!copy_range(scratch_fd_, moves[i].from, out_fd_, moves[i].to, moves[i].size,
                            buffer)) {
                error = errno;
                failed = true;
                return;
            }
            ++moved;
        }
    };
    std::vector<std::thread> movers;
    for (std::size_t t = 1; t < threads_.size(); ++t) movers.emplace_back(mover);
    std::thread last(mover);
    while (moved < moves.size() && !failed) {
        if (progress)
            progress(0.9 +
                     0.1 * static_cast<double>(moved) / static_cast<double>(moves.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    last.join();
    for (std::thread &t : movers) t.join();
    if (failed) {
        *why = std::strerror(error);
        return false;
    }
    if (::close(out_fd_) != 0) {
        out_fd_ = -1;
        *why = std::strerror(errno);
        return false;
    }
    out_fd_ = -1;
    if (progress) progress(1.0);
    return true;
}

}  // namespace vorpa_cli
