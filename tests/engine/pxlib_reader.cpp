/*
 * Decodes a table through pxlib into plain structs that the tests can compare with the engine's
 * results. Both readers open a document, hook in the BLOB file through AttachedBlobFile, and walk
 * each record's raw bytes by adding up field lengths. ReadWithPxlib converts every field and can
 * attach a primary index; ReadBlobsWithPxlib keeps only BLOB fields. The blob stream must be
 * detached before the document is closed and deleted.
 */
#include "pxlib_reader.h"

extern "C" {
#include <paradox.h>
}

#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <optional>

namespace engine::testing {

namespace {

// `data` is the last argument given to PX_new3, here &t.error, so messages from the table and from
// its index collect in one string, one per line.
void OnError(pxdoc_t*, int, const char* msg, void* data) {
  static_cast<std::string*>(data)->append(msg).append("\n");
}

// Also true for n == 0. A stored number 0 is not all zeros, because the format flips the sign bit
// (a short 0 is 80 00), so it is not taken for blank.
bool AllZero(const char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

struct Boot {
  Boot() { PX_boot(); }
};

// A .MB handed to pxlib's blob reader through a blob stream of our own, a plain FILE
// (pxlib 0.6.8's own .MB opening overruns a buffer). Close() detaches it from the
// document, before the document is closed; the destructor does so at the latest.
class AttachedBlobFile {
 public:
  AttachedBlobFile(pxdoc_t* doc, const std::string& mbPath) : doc_(doc) {
    stream_.type = pxfIOFile;
    stream_.mode = pxfFileRead;
    stream_.s.fp = std::fopen(mbPath.c_str(), "rb");
    // blob_ stays null here, so attached() is false and Close() does nothing.
    if (!stream_.s.fp) return;
    blob_ = PX_new_blob(doc);
    blob_->mb_stream = &stream_;
    blob_->read = Read;
    blob_->seek = Seek;
    blob_->tell = Tell;
    doc->px_blob = blob_;
  }
  // The blob holds the address of stream_, and a copy would close the same FILE twice.
  AttachedBlobFile(const AttachedBlobFile&) = delete;
  AttachedBlobFile& operator=(const AttachedBlobFile&) = delete;
  ~AttachedBlobFile() { Close(); }

  bool attached() const { return blob_ != nullptr; }
  // Can be called repeatedly: a null blob_ marks the work as done. Both pointers are cleared
  // before PX_delete_blob because stream_ is a member of this object, not pxlib's to release.
  void Close() {
    if (!blob_) return;
    doc_->px_blob = nullptr;
    blob_->mb_stream = nullptr;
    PX_delete_blob(blob_);
    std::fclose(stream_.s.fp);
    blob_ = nullptr;
  }

 private:
  static size_t Read(pxblob_t*, pxstream_t* s, size_t n, void* b) { return std::fread(b, 1, n, s->s.fp); }
  static int Seek(pxblob_t*, pxstream_t* s, long o, int w) { return std::fseek(s->s.fp, o, w); }
  static long Tell(pxblob_t*, pxstream_t* s) { return std::ftell(s->s.fp); }

  pxdoc_t* doc_;
  pxstream_t stream_{};
  pxblob_t* blob_ = nullptr;
};

}  // namespace

std::string IconvText(const std::string& text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "(iconv does not know " + std::string(from) + ")";
  // Four output bytes for each input byte, plus four: "abc" gets 16. If iconv then writes 3 bytes,
  // room is 13 and the resize below leaves 3.
  std::string out(text.size() * 4 + 4, '\0');
  char* ip = const_cast<char*>(text.data());
  size_t left = text.size(), room = out.size();
  char* op = out.data();
  iconv(cd, &ip, &left, &op, &room);
  iconv_close(cd);
  out.resize(out.size() - room);
  return out;
}

// ok is set only after the last record, so an early return leaves it false, with the records read
// so far kept. An index that fails affects only indexOk.
PxTable ReadWithPxlib(const std::string& dbPath, const std::string& pxPath, const std::string& mbPath) {
  static Boot boot;
  PxTable t;
  pxdoc_t* doc = PX_new3(OnError, nullptr, nullptr, nullptr, &t.error);
  if (!doc) return t;
  if (PX_open_file(doc, dbPath.c_str()) < 0) {
    PX_delete(doc);
    return t;
  }
  pxhead_t* h = doc->px_head;
  t.version = h->px_fileversion;
  t.numRecords = h->px_numrecords;
  t.keyFields = h->px_primarykeyfields;
  t.codePage = h->px_doscodepage;
  pxfield_t* fields = PX_get_fields(doc);
  int nf = PX_get_num_fields(doc);
  for (int i = 0; i < nf; ++i)
    t.fields.push_back({fields[i].px_fname, fields[i].px_ftype, fields[i].px_flen, fields[i].px_fdc});

  pxdoc_t* index = nullptr;
  if (!pxPath.empty()) {
    index = PX_new3(OnError, nullptr, nullptr, nullptr, &t.error);
    if (index && PX_open_file(index, pxPath.c_str()) == 0 && PX_read_primary_index(index) == 0 &&
        PX_add_primary_index(doc, index) == 0)
      t.indexOk = true;
  }

  std::optional<AttachedBlobFile> attached;
  if (!mbPath.empty()) attached.emplace(doc, mbPath);
  const bool blob = attached && attached->attached();
  // The destructor of `attached` runs at return, after PX_delete(doc), and would then write to a
  // freed document. So each exit from here on calls this first.
  auto closeBlob = [&] {
    if (attached) attached->Close();
  };

  std::vector<char> rec(size_t(PX_get_recordsize(doc)));
  for (int r = 0; r < t.numRecords; ++r) {
    if (!PX_get_record(doc, r, rec.data())) {
      t.error += "record " + std::to_string(r) + " unreadable\n";
      closeBlob();
      PX_close(doc);
      PX_delete(doc);
      return t;
    }
    std::vector<PxValue> values;
    int off = 0;
    for (int i = 0; i < nf; ++i) {
      PxValue v;
      char* data = rec.data() + off;
      int len = fields[i].px_flen;
      // A blank field skips decoding and keeps PxValue's defaults.
      v.blank = AllZero(data, len);
      if (!v.blank) {
        char* s = nullptr;
        switch (fields[i].px_ftype) {
          case pxfAlpha:
            if (PX_get_data_alpha(doc, data, len, &s) > 0 && s) {
              v.str = s;
              doc->free(doc, s);
            }
            break;
          // Dates and times stay as the raw stored counts; nothing is converted to a calendar
          // form.
          case pxfDate: case pxfLong: case pxfTime: case pxfAutoInc: {
            long l = 0;
            PX_get_data_long(doc, data, len, &l);
            v.lval = l;
            break;
          }
          case pxfShort: {
            short int x = 0;
            PX_get_data_short(doc, data, len, &x);
            v.lval = x;
            break;
          }
          case pxfCurrency: case pxfNumber: case pxfTimestamp:
            PX_get_data_double(doc, data, len, &v.dval);
            break;
          case pxfLogical: {
            char c = 0;
            PX_get_data_byte(doc, data, len, &c);
            v.lval = c;
            break;
          }
          case pxfBCD:
            // Takes the header's size byte (px_fdc), not the field length the other getters take.
            if (PX_get_data_bcd(doc, reinterpret_cast<unsigned char*>(data), fields[i].px_fdc, &s) > 0 && s) {
              v.str = s;
              doc->free(doc, s);
            }
            break;
          case pxfBytes:
            // Assigned by length, so zero bytes inside the value are kept.
            v.str.assign(data, size_t(len));
            break;
          default: {  // BLOB fields: the leader as stored, or the value from the .MB
            int mod = 0, size = 0;
            const int rc = !blob ? 0
                           : fields[i].px_ftype == pxfGraphic
                               ? PX_get_data_graphic(doc, data, len, &mod, &size, &s)
                               : PX_get_data_blob(doc, data, len, &mod, &size, &s);
            if (rc > 0 && s) {
              v.str.assign(s, size_t(size));
            } else {
              // The last 10 bytes are the BLOB descriptor: a 30-byte field gives a 20-byte leader,
              // one of 10 bytes or fewer an empty string.
              v.str.assign(data, size_t(len > 10 ? len - 10 : 0));
              v.leaderOnly = blob;
            }
            if (s) doc->free(doc, s);
            break;
          }
        }
      }
      values.push_back(std::move(v));
      // Advances for blank fields too: lengths 4, 12, 4 start at 0, 4, 16.
      off += len;
    }
    t.records.push_back(std::move(values));
  }
  t.ok = true;
  closeBlob();
  PX_close(doc);
  PX_delete(doc);
  if (index) {
    PX_close(index);
    PX_delete(index);
  }
  return t;
}

// An empty result can mean that either file did not open, or that there are no BLOB fields or
// records.
std::vector<PxBlobValue> ReadBlobsWithPxlib(const std::string& db, const std::string& mb) {
  static Boot boot;
  std::vector<PxBlobValue> out;
  pxdoc_t* px = PX_new();
  if (PX_open_file(px, db.c_str()) < 0) {
    PX_delete(px);
    return out;
  }
  AttachedBlobFile blob(px, mb);
  if (!blob.attached()) {
    PX_close(px);
    PX_delete(px);
    return out;
  }
  pxfield_t* fields = PX_get_fields(px);
  std::vector<char> rec(size_t(px->px_head->px_recordsize));
  for (int r = 0; r < PX_get_num_records(px); ++r) {
    // A skipped record leaves a gap in the record numbers; later ones keep their own.
    if (!PX_get_record(px, r, rec.data())) continue;
    int off = 0;
    for (int i = 0; i < px->px_head->px_numfields; ++i) {
      const auto type = format::FieldTypeFromCode(uint8_t(fields[i].px_ftype));
      // Fields with an unknown type code are passed over, but their length still counts in off.
      if (type && format::IsBlob(*type)) {
        int mod = 0, size = 0;
        char* value = nullptr;
        const int rc = *type == format::FieldType::kGraphic
                           ? PX_get_data_graphic(px, rec.data() + off, fields[i].px_flen, &mod, &size, &value)
                           : PX_get_data_blob(px, rec.data() + off, fields[i].px_flen, &mod, &size, &value);
        PxBlobValue v{r, i, *type,
                      std::vector<uint8_t>(rec.begin() + off, rec.begin() + off + fields[i].px_flen),
                      rc > 0, {}};
        if (value) v.value.assign(value, value + size);
        if (value) px->free(px, value);
        out.push_back(std::move(v));
      }
      off += fields[i].px_flen;
    }
  }
  blob.Close();
  PX_close(px);
  PX_delete(px);
  return out;
}

}  // namespace engine::testing

// pxlib 0.6.8 leaks inside its own index reader; its leaks are not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpx.so\n"; }
