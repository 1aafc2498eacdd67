// Files outgrow the memory map: the writer grows it, another process adopts the larger
// size, and handles that held a read snapshot over the resize read on.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

using MapGrowthTest = EngineTest;

constexpr uint32_t kRecords = 3000;
constexpr size_t kRecordBytes = 2000;

Bytes BigRecord(uint32_t id) {
  Bytes rec(kRecordBytes);
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = uint8_t(id + i);
  PutLe32(rec.data(), id);
  return rec;
}

void ExpectAll(File& f, uint32_t count) {
  uint32_t n = 0;
  Bytes rec;
  for (int16_t s = f.Get(BTR_OP_GET_FIRST, rec, 0, {}, kRecordBytes); s == 0;
       s = f.Get(BTR_OP_GET_NEXT, rec, 0, {}, kRecordBytes)) {
    ASSERT_EQ(rec, BigRecord(n)) << "record " << n;
    ++n;
  }
  EXPECT_EQ(n, count);
}

TEST_F(MapGrowthTest, WritesGrowTheMapAndReadersFollow) {
  setenv("WBTRV32_MAP_SIZE", "1048576", 1);
  std::string path = Path("grow.dat");
  ASSERT_EQ(CreateFile(path, SpecBuilder(8, 4096, BTR_FILE_VAR_RECS).Key(1, 4, BTR_TYPE_INTEGER).Build()),
            0);
  File writer, reader;
  ASSERT_EQ(writer.Open(path), 0);
  ASSERT_EQ(reader.Open(path), 0);
  ASSERT_EQ(writer.Insert(BigRecord(0)), 0);
  Bytes rec;
  ASSERT_EQ(reader.Get(BTR_OP_GET_FIRST, rec, 0, {}, kRecordBytes), 0) << "a snapshot is held";
  for (uint32_t id = 1; id < kRecords; ++id) ASSERT_EQ(writer.Insert(BigRecord(id)), 0) << id;
  ExpectAll(reader, kRecords);

  // Another process, starting from the same small map, meets a file grown beyond it and
  // grows it further; this process then adopts that size.
  pid_t pid = fork();
  if (pid == 0) {
    File f;
    if (f.Open(path) != 0) _exit(100);
    for (uint32_t id = kRecords; id < 2 * kRecords; ++id) {
      if (f.Insert(BigRecord(id)) != 0) _exit(101);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ExpectAll(reader, 2 * kRecords);
  ASSERT_EQ(writer.Insert(BigRecord(2 * kRecords)), 0);
  unsetenv("WBTRV32_MAP_SIZE");
}

}  // namespace
}  // namespace wbtrv_test
