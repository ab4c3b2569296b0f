/*
 * Checks how a directory of PEM files becomes one string of certificates.
 */
#include "trust_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

TEST(TrustStore, ConcatenatesPemFilesInNameOrder) {
    TidewellTest::TempDir dir;
    std::ofstream(dir.file("b.pem")) << "B";
    std::ofstream(dir.file("a.pem")) << "A\n";
    std::ofstream(dir.file("notes.txt")) << "ignored";
    std::ofstream(dir.file(".hidden.pem")) << "ignored";
    // B gains its missing newline, A's is not doubled; b.pem was written first.
    EXPECT_EQ(KEST::ReadTrustedCertificates(dir.path()), "A\nB\n");
    EXPECT_EQ(KEST::ReadTrustedCertificates(dir.file("missing")), "");
}
