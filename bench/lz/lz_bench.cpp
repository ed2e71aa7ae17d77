// LZ throughput and ratio beside zlib level 1 and LZ4, on a text-heavy person
// list and on random bytes. Throughput counts uncompressed bytes in both
// directions; "ratio" is compressed size over original size.
#include "link/lz/LZ.h"

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kInputSize = 1 << 20;

/// Rows of a person list as the desk exports them: number, name, gender,
/// organisation, title, mobile, identity number, e-mail, sign-in time.
Bytes personList()
{
    static const char* const surnames[] = {"王", "李", "张", "刘", "陈", "杨",
                                           "黄", "赵", "吴", "周", "徐", "孙"};
    static const char* const given[] = {"伟", "芳", "娜", "敏",   "静", "丽", "强",
                                        "磊", "军", "洋", "勇",   "艳", "杰", "娟",
                                        "涛", "明", "超", "秀英", "霞", "平"};
    static const char* const orgs[] = {"北京市第一中学",       "上海华东电力设计院",
                                       "广州市天河区人民医院", "深圳前海科技有限公司",
                                       "杭州西湖区教育局",     "南京大学计算机系"};
    static const char* const titles[] = {"主任", "副主任", "工程师", "教师",
                                         "经理", "代表",   "处长"};
    static const char* const mail[] = {"163.com", "qq.com", "126.com", "example.cn"};
    std::mt19937 rng(2024);
    auto digits = [&](int count) {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += static_cast<char>('0' + rng() % 10);
        return s;
    };
    std::string text = "序号,姓名,性别,单位,职务,手机,身份证号,邮箱,签到时间\r\n";
    for (int row = 1; text.size() < kInputSize; ++row) {
        text += std::to_string(row) + ',';
        text += std::string(surnames[rng() % std::size(surnames)]) +
                given[rng() % std::size(given)] + ',';
        text += rng() % 2 ? "男," : "女,";
        text += std::string(orgs[rng() % std::size(orgs)]) + ',' +
                titles[rng() % std::size(titles)] + ',';
        text += "13" + digits(9) + ',';
        text += "110105" + std::to_string(1960 + rng() % 45) + "0" + std::to_string(1 + rng() % 9) +
                "1" + std::to_string(rng() % 9) + digits(4) + ',';
        text += "user" + digits(5) + '@' + mail[rng() % std::size(mail)] + ',';
        text += "2024-05-17 0" + std::to_string(8 + rng() % 2) + ':' +
                std::to_string(10 + rng() % 50) + ':' + std::to_string(10 + rng() % 50) + "\r\n";
    }
    text.resize(kInputSize);
    return Bytes(text.begin(), text.end());
}

Bytes randomBytes()
{
    Bytes out(kInputSize);
    std::mt19937 rng(7);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

const Bytes& input(int which)
{
    static const Bytes people = personList();
    static const Bytes random = randomBytes();
    return which == 0 ? people : random;
}

struct Codec {
    virtual ~Codec() = default;
    virtual std::size_t bound(std::size_t n) const = 0;
    virtual std::size_t compress(const Bytes& src, Bytes& dst) const = 0;
    virtual void decompress(const Bytes& block, std::size_t blockSize, Bytes& out) const = 0;
};

struct MarloxLZ final : Codec {
    std::size_t bound(std::size_t n) const override { return marlox::LZCompressBound(n); }
    std::size_t compress(const Bytes& src, Bytes& dst) const override
    {
        return marlox::LZCompress(src, dst);
    }
    void decompress(const Bytes& block, std::size_t blockSize, Bytes& out) const override
    {
        marlox::LZDecompress({block.data(), blockSize}, out);
    }
};

struct ZlibLevel1 final : Codec {
    std::size_t bound(std::size_t n) const override { return compressBound(static_cast<uLong>(n)); }
    std::size_t compress(const Bytes& src, Bytes& dst) const override
    {
        uLongf length = static_cast<uLongf>(dst.size());
        if (compress2(dst.data(), &length, src.data(), static_cast<uLong>(src.size()), 1) != Z_OK)
            throw std::runtime_error("zlib compress failed");
        return length;
    }
    void decompress(const Bytes& block, std::size_t blockSize, Bytes& out) const override
    {
        uLongf length = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &length, block.data(), static_cast<uLong>(blockSize)) != Z_OK)
            throw std::runtime_error("zlib uncompress failed");
    }
};

struct Lz4 final : Codec {
    std::size_t bound(std::size_t n) const override
    {
        return static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(n)));
    }
    std::size_t compress(const Bytes& src, Bytes& dst) const override
    {
        const int length = LZ4_compress_default(
            reinterpret_cast<const char*>(src.data()), reinterpret_cast<char*>(dst.data()),
            static_cast<int>(src.size()), static_cast<int>(dst.size()));
        if (length <= 0)
            throw std::runtime_error("LZ4 compress failed");
        return static_cast<std::size_t>(length);
    }
    void decompress(const Bytes& block, std::size_t blockSize, Bytes& out) const override
    {
        if (LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                reinterpret_cast<char*>(out.data()), static_cast<int>(blockSize),
                                static_cast<int>(out.size())) != static_cast<int>(out.size()))
            throw std::runtime_error("LZ4 decompress failed");
    }
};

void compressBench(benchmark::State& state, const Codec& codec, int data)
{
    const Bytes& src = input(data);
    Bytes dst(codec.bound(src.size()));
    std::size_t length = 0;
    for (auto _ : state) {
        length = codec.compress(src, dst);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
    state.counters["ratio"] = static_cast<double>(length) / static_cast<double>(src.size());
}

void decompressBench(benchmark::State& state, const Codec& codec, int data)
{
    const Bytes& src = input(data);
    Bytes block(codec.bound(src.size()));
    const std::size_t length = codec.compress(src, block);
    Bytes out(src.size());
    for (auto _ : state) {
        codec.decompress(block, length, out);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != src)
        state.SkipWithError("round trip differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
    state.counters["ratio"] = static_cast<double>(length) / static_cast<double>(src.size());
}

const MarloxLZ kLZ;
const ZlibLevel1 kZlib;
const Lz4 kLz4;

BENCHMARK_CAPTURE(compressBench, people_LZ, kLZ, 0);
BENCHMARK_CAPTURE(compressBench, people_zlib1, kZlib, 0);
BENCHMARK_CAPTURE(compressBench, people_LZ4, kLz4, 0);
BENCHMARK_CAPTURE(compressBench, random_LZ, kLZ, 1);
BENCHMARK_CAPTURE(compressBench, random_zlib1, kZlib, 1);
BENCHMARK_CAPTURE(compressBench, random_LZ4, kLz4, 1);
BENCHMARK_CAPTURE(decompressBench, people_LZ, kLZ, 0);
BENCHMARK_CAPTURE(decompressBench, people_zlib1, kZlib, 0);
BENCHMARK_CAPTURE(decompressBench, people_LZ4, kLz4, 0);
BENCHMARK_CAPTURE(decompressBench, random_LZ, kLZ, 1);
BENCHMARK_CAPTURE(decompressBench, random_zlib1, kZlib, 1);
BENCHMARK_CAPTURE(decompressBench, random_LZ4, kLz4, 1);

}  // namespace

BENCHMARK_MAIN();
