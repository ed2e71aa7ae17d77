// Blowfish throughput: our cipher beside OpenSSL's (legacy provider) on the same buffers.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/MedianReporter.h"
#include "link/cipher/BlowFish.h"

namespace {

// Both ciphers are keyed with this same string, and its size is passed to OpenSSL as the key
// length, so the two key schedules take the same input.
const std::string kKey = "Mx7kQ2vLr9Tz4Wp8Nd3GhB";

// Fills a repeatable, non-constant buffer: each byte is the low 8 bits of i*131+7, so i=2 gives
// 269, stored as 13. Every benchmarked size is a multiple of Blowfish's 8-byte block, so no
// partial block is left over.
std::vector<std::uint8_t> Buffer(std::size_t size)
{
    std::vector<std::uint8_t> b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return b;
}

marlox::TBlowFish Ours()
{
    marlox::TBlowFish fish;
    fish.InitialiseString(kKey);
    return fish;
}

/// Loads the providers BF-ECB needs, once per process.
bool LoadProviders()
{
    // The static local means the providers are loaded only once. The legacy provider supplies
    // BF-ECB, and default is loaded with it because loading any provider explicitly stops OpenSSL
    // from loading the default one on its own.
    static const bool loaded = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr &&
                               OSSL_PROVIDER_load(nullptr, "default") != nullptr;
    return loaded;
}

/// OpenSSL's BF-ECB without padding, keyed with kKey.
class OpenSsl {
public:
    // Setup runs in order: the cipher with no key, then the key length, then the key through
    // Rekey. Blowfish takes keys of varying length, so the length must be set before the key. If
    // provider loading or the fetch fails, cipher_ stays null and ok() reports it, so callers skip
    // before Run.
    explicit OpenSsl(bool encrypt) : encrypt_(encrypt ? 1 : 0)
    {
        if (!LoadProviders())
            return;
        cipher_ = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
        ctx_ = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(ctx_, cipher_, nullptr, nullptr, nullptr, encrypt_);
        EVP_CIPHER_CTX_set_key_length(ctx_, static_cast<int>(kKey.size()));
        Rekey();
        // With padding off, every update handles all whole blocks at once, and decryption keeps no
        // final block back.
        EVP_CIPHER_CTX_set_padding(ctx_, 0);
    }
    /// Runs the key schedule again on the same context.
    void Rekey()
    {
        // Passing a null cipher keeps the one fetched in the constructor, so only the key and
        // direction are applied again. This is the work that the OpenSSL key-schedule benchmark
        // times.
        EVP_CipherInit_ex(ctx_, nullptr, nullptr,
                          reinterpret_cast<const unsigned char*>(kKey.data()), nullptr, encrypt_);
    }
    ~OpenSsl()
    {
        EVP_CIPHER_CTX_free(ctx_);
        EVP_CIPHER_free(cipher_);
    }
    bool ok() const { return cipher_ != nullptr; }
    // Ciphers the buffer in place, so each iteration works on the previous iteration's output. The
    // count written to n is not checked.
    void Run(std::vector<std::uint8_t>& buf)
    {
        int n = 0;
        EVP_CipherUpdate(ctx_, buf.data(), &n, buf.data(), static_cast<int>(buf.size()));
    }

private:
    int encrypt_;
    EVP_CIPHER* cipher_ = nullptr;
    EVP_CIPHER_CTX* ctx_ = nullptr;
};

void BM_Ours_Encrypt(benchmark::State& state)
{
    const auto fish = Ours();
    auto buf = Buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        fish.EncryptBlocks(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    // Throughput counts the argument's size once per iteration, so an argument of 1<<20 adds 1 MiB
    // each time.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Ours_Decrypt(benchmark::State& state)
{
    const auto fish = Ours();
    auto buf = Buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        fish.DecryptBlocks(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSsl_Encrypt(benchmark::State& state)
{
    OpenSsl ossl(true);
    if (!ossl.ok()) {
        state.SkipWithError("BF-ECB not available");
        return;
    }
    auto buf = Buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        ossl.Run(buf);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSsl_Decrypt(benchmark::State& state)
{
    OpenSsl ossl(false);
    if (!ossl.ok()) {
        state.SkipWithError("BF-ECB not available");
        return;
    }
    auto buf = Buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        ossl.Run(buf);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Ours_KeySchedule(benchmark::State& state)
{
    marlox::TBlowFish fish;
    for (auto _ : state) {
        fish.InitialiseString(kKey);
        // Reading the key boxes after each schedule keeps that work from being optimised away.
        benchmark::DoNotOptimize(fish.KeyBoxes().data());
    }
}

void BM_OpenSsl_KeySchedule(benchmark::State& state)
{
    OpenSsl ossl(true);
    if (!ossl.ok()) {
        state.SkipWithError("BF-ECB not available");
        return;
    }
    for (auto _ : state) {
        ossl.Rekey();
        // Rekey gives back nothing that can be observed, so ClobberMemory makes its writes count.
        benchmark::ClobberMemory();
    }
}

/// A typical encrypted goods: a short value through padding, cipher and text form, and back.
void BM_Ours_EncDecString(benchmark::State& state)
{
    const auto fish = Ours();
    const std::string value = "database-id-0001";
    for (auto _ : state) {
        const std::string text = fish.EncString(value);
        benchmark::DoNotOptimize(fish.DecString(text));
    }
}

// Each Arg becomes part of the benchmark's name, so 64<<10 is registered as BM_Ours_Encrypt/65536.
// main's ratio entries must match that form exactly.
BENCHMARK(BM_Ours_Encrypt)
    ->Arg(64)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_OpenSsl_Encrypt)
    ->Arg(64)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);
// Decryption has no 64-byte run, so main pairs only the 64 KiB decrypt results.
BENCHMARK(BM_Ours_Decrypt)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_OpenSsl_Decrypt)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_Ours_KeySchedule)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_OpenSsl_KeySchedule)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_Ours_EncDecString);

}  // namespace

int main(int argc, char** argv)
{
    // Each entry gives a ratio's label and then the two benchmark names whose medians are
    // compared, with ours named first.
    return marlox::bench::RunWithRatios(
        argc, argv,
        {{"encrypt 64 B ours / OpenSSL", "BM_Ours_Encrypt/64", "BM_OpenSsl_Encrypt/64"},
         {"encrypt 64 KiB ours / OpenSSL", "BM_Ours_Encrypt/65536", "BM_OpenSsl_Encrypt/65536"},
         {"decrypt 64 KiB ours / OpenSSL", "BM_Ours_Decrypt/65536", "BM_OpenSsl_Decrypt/65536"},
         {"key schedule ours / OpenSSL", "BM_Ours_KeySchedule", "BM_OpenSsl_KeySchedule"}});
}
