// The deliverable shared libraries are the layer libraries linked in whole;
// this translation unit carries what belongs to the package itself.
namespace btrv {
// The package version, for applications that log what they loaded.
const char* PackageVersion() noexcept { return BTRV_PACKAGE_VERSION; }
}  // namespace btrv
