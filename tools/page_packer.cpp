// Packs the page's files into the program at build time: each file becomes one Brotli stream in a generated
// C++ source, together with the lookup table the shell serves them from, and the default window icon as RGBA
// pixels.
//
//   schnipselhort-pack-page --out page_files.cpp --ui <ui dir> --server-url <url> --window-icon <32x32.png>
//
// In app.js the placeholder @SCHNIPSELHORT_DEFAULT_SERVER_URL@ is replaced with the build's server URL first,
// so the page and the native side start from the same server. A missing file fails the build.

#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Exactly these files, in the order the page references them.
constexpr std::string_view kPageFiles[] = {"index.html", "style.css", "rtf.js",
                                           "html.js",    "app.js",    "icon.png"};
constexpr std::string_view kServerPlaceholder = "@SCHNIPSELHORT_DEFAULT_SERVER_URL@";

[[noreturn]] void die(const std::string& message) {
  std::cerr << "schnipselhort-pack-page: " << message << "\n";
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path + " (the page needs all six files of ui/)");
  std::ostringstream out;
  out << in.rdbuf();
  if (!in.good() && !in.eof()) die("cannot read " + path);
  return out.str();
}

std::string_view content_type(std::string_view name) {
  auto ends_with = [&](std::string_view ext) { return name.ends_with(ext); };
  if (ends_with(".html")) return "text/html";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".png")) return "image/png";
  die("no content type for " + std::string(name));
}

std::string brotli(const std::string& plain, bool text) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    die("Brotli compression failed");
  out.resize(size);
  return out;
}

// Decodes a PNG to 8-bit RGBA with libpng's simplified API.
std::vector<unsigned char> decode_rgba(const std::string& path, unsigned& width, unsigned& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    die("cannot decode " + path + ": " + image.message);
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    die("cannot decode " + path + ": " + image.message);
  width = image.width;
  height = image.height;
  return pixels;
}

void write_bytes(std::ostream& out, std::string_view name, std::string_view bytes) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) out << " 0";
  out << "\n};\n";
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path, ui_dir, server_url, icon_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view key = argv[i];
    if (key == "--out")
      out_path = argv[i + 1];
    else if (key == "--ui")
      ui_dir = argv[i + 1];
    else if (key == "--server-url")
      server_url = argv[i + 1];
    else if (key == "--window-icon")
      icon_path = argv[i + 1];
    else
      die("unknown option " + std::string(key));
  }
  if (out_path.empty() || ui_dir.empty() || server_url.empty() || icon_path.empty())
    die("usage: --out FILE --ui DIR --server-url URL --window-icon PNG");

  std::ostringstream src;
  src << "// Generated at build time from ui/ and icons/; do not edit.\n"
         "#include \"context/page_files.h\"\n\n"
         "#include <algorithm>\n#include <iterator>\n\n"
         "namespace sh::context {\nnamespace {\n\n";

  std::vector<std::string> keys;
  size_t index = 0;
  for (std::string_view name : kPageFiles) {
    std::string path = ui_dir + "/" + std::string(name);
    std::string plain = read_file(path);
    if (name == "app.js") {
      if (plain.find(kServerPlaceholder) == std::string::npos)
        die(path + " lacks the placeholder " + std::string(kServerPlaceholder));
      plain = replace_all(std::move(plain), kServerPlaceholder, server_url);
    }
    bool text = content_type(name).starts_with("text/");
    write_bytes(src, "file" + std::to_string(index++), brotli(plain, text));
    keys.push_back("/" + std::string(name));
  }

  unsigned width = 0, height = 0;
  auto icon = decode_rgba(icon_path, width, height);
  if (width != 32 || height != 32) die(icon_path + " must be 32 x 32 pixels");
  write_bytes(src, "window_icon_rgba",
              std::string_view(reinterpret_cast<const char*>(icon.data()), icon.size()));

  // Sorted by key for a binary search.
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });

  src << "\nstruct Entry {\n  std::string_view key;\n  platform::PageFile file;\n};\n\n"
         "const Entry kEntries[] = {\n";
  for (size_t i : order) {
    std::string var = "file" + std::to_string(i);
    src << "    {\"" << keys[i] << "\", {\"" << content_type(std::string_view(keys[i]).substr(1))
        << "\", {reinterpret_cast<const char*>(" << var << "), sizeof(" << var << ")}}},\n";
  }
  src << "};\n\n}  // namespace\n\n"
         "const platform::PageFile* find_page_file(std::string_view path) {\n"
         "  auto it = std::lower_bound(std::begin(kEntries), std::end(kEntries), path,\n"
         "                             [](const Entry& e, std::string_view key) { return e.key < key; });\n"
         "  if (it == std::end(kEntries) || it->key != path) return nullptr;\n"
         "  return &it->file;\n"
         "}\n\n"
         "std::vector<std::string_view> page_file_keys() {\n"
         "  std::vector<std::string_view> keys;\n"
         "  for (const Entry& e : kEntries) keys.push_back(e.key);\n"
         "  return keys;\n"
         "}\n\n"
         "platform::RgbaImage default_window_icon() {\n"
         "  return {{window_icon_rgba, window_icon_rgba + sizeof(window_icon_rgba)}, "
      << width << ", " << height
      << "};\n"
         "}\n\n"
         "}  // namespace sh::context\n";

  // Written through a temporary file so an interrupted build leaves no half source behind.
  std::string tmp = out_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << src.str();
    if (!out.flush()) die("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), out_path.c_str()) != 0) die("cannot write " + out_path);
  return 0;
}
