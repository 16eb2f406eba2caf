/*
 * Compares SHA-256 digests with fixed values, for whole messages, for messages fed in pieces and
 * for several threads at once. The one-call function and the incremental class are held to the
 * same results.
 */
#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/hashing.hpp"

namespace sorvane::base {
namespace {

// The standard's own examples, and a message longer than one block.
TEST(Sha256, DigestsOfKnownMessages) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes fit one 64-byte block, but the padding byte and the 8-byte length no longer do,
  // so a second block is needed.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The explicit length keeps the zero byte, which would otherwise end the string.
  EXPECT_EQ(sha256_hex(std::string("\0\xff", 2)), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8");
}

// Pieces of every size, across block boundaries, give the digest of the whole.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  const std::string whole(1'000'000, 'a');
  for (size_t piece : {1, 7, 63, 64, 65, 1000, 999'999}) {
    Sha256 digest;
    // substr shortens the last piece: with 999'999 it is a single byte.
    for (size_t at = 0; at < whole.size(); at += piece) digest.update(std::string_view(whole).substr(at, piece));
    EXPECT_EQ(digest.hex_digest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0") << piece;
  }
}

TEST(Sha256, ThreadsHashingAtOnceGetTheirOwnDigests) {
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] {
      // Each thread writes only its own slot, and the lengths differ, so a mixed-up digest would
      // show.
      for (int round = 0; round < 200; ++round) results[i] = sha256_hex(std::string(1000 + i, 'x'));
    });
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < results.size(); ++i) {
    Sha256 digest;
    for (size_t n = 0; n < 1000 + i; ++n) digest.update("x");
    EXPECT_EQ(results[i], digest.hex_digest()) << i;
  }
}

}  // namespace
}  // namespace sorvane::base
