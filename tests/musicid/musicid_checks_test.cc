// The wrapper's pure checks: version minimums, proxy settings, the artist
// choice.
#include "musicid/musicid_checks.h"

#include <gtest/gtest.h>

#include "musicid/match_reader.h"

namespace {

TEST(MusicIdChecksTest, VersionsAreComparedFieldByFieldAgainstTheMinimums) {
  EXPECT_EQ(CheckComponentVersion("CDDBControl 2.2.0.5", "CDDBControl", kMinControlVersion), S_OK);
  EXPECT_EQ(CheckComponentVersion("CDDBControl 2.2.0.4", "CDDBControl", kMinControlVersion),
            E_FAIL);
  EXPECT_EQ(CheckComponentVersion("CDDBControl 3.0.0.0", "CDDBControl", kMinControlVersion), S_OK);
  EXPECT_EQ(CheckComponentVersion("CddbMusicID 2.4.0.6", "CddbMusicID", kMinMusicIdVersion), S_OK);
  EXPECT_EQ(CheckComponentVersion("CddbMusicID 2.3.9.9", "CddbMusicID", kMinMusicIdVersion),
            E_FAIL);
  EXPECT_EQ(CheckComponentVersion("CddbMusicID 2.4.0", "CddbMusicID", kMinMusicIdVersion),
            E_INVALIDARG);
  EXPECT_EQ(CheckComponentVersion("", "CddbMusicID", kMinMusicIdVersion), E_INVALIDARG);
  EXPECT_EQ(CheckComponentVersion("Other 9.9.9.9", "CddbMusicID", kMinMusicIdVersion),
            E_INVALIDARG);
}

TEST(MusicIdChecksTest, ProxySettingsGiveHostPortAndCredentials) {
  ProxySetting p = ParseProxySetting("http=proxyhost:8080;https=other:443");
  EXPECT_EQ(p.host, "proxyhost");
  EXPECT_EQ(p.port, 8080);
  p = ParseProxySetting("proxyhost");
  EXPECT_EQ(p.host, "proxyhost");
  EXPECT_EQ(p.port, 80);
  p = ParseProxySetting("");
  EXPECT_EQ(p.host, "");
  EXPECT_EQ(p.port, 0);
  p = ParseProxySetting("http://ann:secret@cache.example:3128/");
  EXPECT_EQ(p.host, "cache.example");
  EXPECT_EQ(p.port, 3128);
  EXPECT_EQ(p.user, "ann");
  EXPECT_EQ(p.password, "secret");
}

TEST(MusicIdChecksTest, ArtistChoiceKeepsTheAlbumArtistUnlessTheTrackNamesAnother) {
  EXPECT_EQ(ChooseArtist("Band", "Band feat. Guest"), "Band");
  EXPECT_EQ(ChooseArtist("Band", "band feat. Guest"), "Band");
  EXPECT_EQ(ChooseArtist("Band", "Other"), "Other");
  EXPECT_EQ(ChooseArtist("Band", "Ba"), "Ba");
  EXPECT_EQ(ChooseArtist("", "Solo"), "Solo");
  EXPECT_EQ(ChooseArtist("Band", ""), "Band");
  EXPECT_EQ(ChooseArtist("", ""), "");
}

}  // namespace
