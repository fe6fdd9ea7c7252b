/*
 * Tests the file-backed registry: setting and querying values, the user, system and merged scopes,
 * key enumeration, tree deletion, and the refusal of malformed names. Each test opens a
 * test::TempRegistry, so both stores live in a scratch directory. A key is a backslash-separated
 * path with one directory per level, and its values sit in a .values file as name=value lines,
 * with the default value under @. Merged reads look in the user store first and then in the system
 * store, and writes and deletes must name a single store.
 */
#include "automation/Registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "TempRegistry.h"

namespace {

using namespace qmx;

// Reports the status through hr when a pointer is given, and returns the value as UTF-16.
std::u16string Query(QMXREGSCOPE scope, const char16_t* key, const char16_t* name,
                     HRESULT* hr = nullptr) {
  BstrPtr value;
  const HRESULT r = QmxRegQueryValue(scope, key, name, value.out());
  if (hr != nullptr) *hr = r;
  return std::u16string(value.view());
}

std::vector<std::u16string> Keys(QMXREGSCOPE scope, const char16_t* key) {
  std::vector<std::u16string> names;
  // Counts indexes up from 0 and stops at the first result that is not S_OK, so an error ends the
  // list the same way as running out of keys.
  for (DWORD i = 0;; ++i) {
    BstrPtr name;
    const HRESULT hr = QmxRegEnumKey(scope, key, i, name.out());
    if (hr != S_OK) break;
    names.emplace_back(name.view());
  }
  return names;
}

TEST(Registry, ValuesRoundTripWithTheDefaultValueUnderNullOrEmptyName) {
  test::TempRegistry reg;
  const char16_t* key = u"CLSID\\{E2A0270F-B860-49C6-BB62-B092E1F746F9}\\InprocServer32";
  ASSERT_EQ(QmxRegSetValue(QMX_REG_USER, key, nullptr, u"/opt/lib/libVornQMX4800.so"), S_OK);
  ASSERT_EQ(QmxRegSetValue(QMX_REG_USER, key, u"ThreadingModel", u"Apartment"), S_OK);
  // A null name and an empty name both address the default value.
  EXPECT_EQ(Query(QMX_REG_USER, key, nullptr), u"/opt/lib/libVornQMX4800.so");
  EXPECT_EQ(Query(QMX_REG_USER, key, u""), u"/opt/lib/libVornQMX4800.so");
  // The merged view finds this value in the user store because nothing is in the system store.
  EXPECT_EQ(Query(QMX_REG_MERGED, key, u"ThreadingModel"), u"Apartment");
  // Non-ASCII text survives the file.
  ASSERT_EQ(QmxRegSetValue(QMX_REG_USER, u"Texts", u"Name", u"Ch\u00e2ssis \u00b5V"), S_OK);
  EXPECT_EQ(Query(QMX_REG_USER, u"Texts", u"Name"), u"Ch\u00e2ssis \u00b5V");
  // Overwrite keeps the other values.
  ASSERT_EQ(QmxRegSetValue(QMX_REG_USER, key, u"ThreadingModel", u"Both"), S_OK);
  EXPECT_EQ(Query(QMX_REG_USER, key, u"ThreadingModel"), u"Both");
  EXPECT_EQ(Query(QMX_REG_USER, key, nullptr), u"/opt/lib/libVornQMX4800.so");

  // On disk: a directory per key level and the values file.
  std::ifstream file(reg.User() / "CLSID" / "{E2A0270F-B860-49C6-BB62-B092E1F746F9}" /
                     "InprocServer32" / ".values");
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The line format is why a later test refuses names that contain = or a newline, and values that
  // contain a newline.
  EXPECT_EQ(all, "@=/opt/lib/libVornQMX4800.so\nThreadingModel=Both\n");
}

TEST(Registry, UserStoreIsReadBeforeTheSystemStore) {
  test::TempRegistry reg;
  ASSERT_EQ(QmxRegSetValue(QMX_REG_SYSTEM, u"Prog.Id\\CLSID", nullptr, u"system"), S_OK);
  ASSERT_EQ(QmxRegSetValue(QMX_REG_SYSTEM, u"Only.System\\CLSID", nullptr, u"s"), S_OK);
  EXPECT_EQ(Query(QMX_REG_MERGED, u"Prog.Id\\CLSID", nullptr), u"system");
  ASSERT_EQ(QmxRegSetValue(QMX_REG_USER, u"Prog.Id\\CLSID", nullptr, u"user"), S_OK);
  // Once the user store holds the key, merged reads return the user value, while the system scope
  // still sees its own.
  EXPECT_EQ(Query(QMX_REG_MERGED, u"Prog.Id\\CLSID", nullptr), u"user");
  EXPECT_EQ(Query(QMX_REG_SYSTEM, u"Prog.Id\\CLSID", nullptr), u"system");
  EXPECT_EQ(Query(QMX_REG_MERGED, u"Only.System\\CLSID", nullptr), u"s");

  // Enumeration merges both stores, sorted, without repeats.
  ASSERT_EQ(QmxRegSetValue(QMX_REG_USER, u"Only.User", nullptr, u"u"), S_OK);
  // An empty key and a null key, on the next line, both name the root.
  const std::vector<std::u16string> all = Keys(QMX_REG_MERGED, u"");
  EXPECT_EQ(all, (std::vector<std::u16string>{u"Only.System", u"Only.User", u"Prog.Id"}));
  // The user scope lists only the user store's keys.
  EXPECT_EQ(Keys(QMX_REG_USER, nullptr), (std::vector<std::u16string>{u"Only.User", u"Prog.Id"}));

  BstrPtr where;
  ASSERT_EQ(QmxRegGetLocation(QMX_REG_SYSTEM, where.out()), S_OK);
  EXPECT_EQ(BstrToUtf8(where.get()), reg.System().string());
}

TEST(Registry, MissingKeysAndValuesAndDeletion) {
  test::TempRegistry reg;
  HRESULT hr = S_OK;
  (void)Query(QMX_REG_MERGED, u"Nowhere", nullptr, &hr);
  // A missing value reports the same REGDB_E_KEYMISSING as a missing key, even for A\B, which
  // exists only as a level on the way to C.
  EXPECT_EQ(hr, REGDB_E_KEYMISSING);
  ASSERT_EQ(QmxRegSetValue(QMX_REG_USER, u"A\\B\\C", u"x", u"1"), S_OK);
  (void)Query(QMX_REG_USER, u"A\\B\\C", u"y", &hr);
  EXPECT_EQ(hr, REGDB_E_KEYMISSING);
  (void)Query(QMX_REG_USER, u"A\\B", u"x", &hr);
  EXPECT_EQ(hr, REGDB_E_KEYMISSING);

  // Removes B and everything under it; deleting the tree again gives S_FALSE, and A is left with
  // no subkeys.
  EXPECT_EQ(QmxRegDeleteTree(QMX_REG_USER, u"A\\B"), S_OK);
  (void)Query(QMX_REG_USER, u"A\\B\\C", u"x", &hr);
  EXPECT_EQ(hr, REGDB_E_KEYMISSING);
  EXPECT_EQ(QmxRegDeleteTree(QMX_REG_USER, u"A\\B"), S_FALSE);
  EXPECT_EQ(Keys(QMX_REG_USER, u"A"), std::vector<std::u16string>{});
}

TEST(Registry, RefusesMalformedNamesAndTheMergedViewForWrites) {
  test::TempRegistry reg;
  struct Case {
    const char16_t* key;
    const char16_t* name;
    const char16_t* value;
  };
  // Refused in order: empty key, empty segment, parent reference, leading dot, forward slash, = in
  // a name, newline in a name, newline in a value, trailing backslash, and a null key.
  const Case cases[] = {
      {u"", nullptr, u"v"},        {u"A\\\\B", nullptr, u"v"},     {u"..\\escape", nullptr, u"v"},
      {u".hidden", nullptr, u"v"}, {u"A/B", nullptr, u"v"},        {u"A", u"x=y", u"v"},
      {u"A", u"x\ny", u"v"},       {u"A", nullptr, u"two\nlines"}, {u"A\\", nullptr, u"v"},
      {nullptr, nullptr, u"v"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QmxRegSetValue(QMX_REG_USER, c.key, c.name, c.value), E_INVALIDARG)
        << (c.key != nullptr ? BstrToUtf8(BstrFromUtf16(c.key).get()) : "(null)");
  }
  // The merged view is read-only, so writes and deletes through it are refused.
  EXPECT_EQ(QmxRegSetValue(QMX_REG_MERGED, u"A", nullptr, u"v"), E_INVALIDARG);
  EXPECT_EQ(QmxRegDeleteTree(QMX_REG_MERGED, u"A"), E_INVALIDARG);
  // The parent-reference case must not have created anything named escape in the scratch
  // directory.
  EXPECT_FALSE(std::filesystem::exists(reg.Dir() / "escape"));
}

}  // namespace
