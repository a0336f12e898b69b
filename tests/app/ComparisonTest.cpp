// The report's lines merged with the files listed and those the listing left
// out, on tables of cases: which line pairs with which file, the verdicts,
// the messages that say why, the summary and the exit code.
#include "Comparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BlockOutput.h"
#include "CheckOptions.h"
#include "Checker.h"
#include "Driver.h"
#include "FileRecord.h"
#include "FileRecordList.h"
#include "Listing.h"
#include "TestDir.h"

namespace {

/// A line or a listed file: its digest one hex digit forty times.
struct Entry {
    const char* name;
    // Set apart from the digest so that a row can differ in either one: the line "b" of size 1 and
    // digest B meets a listed "b" of size 2 and digest X.
    DWORD size;
    // Two entries hold the same bytes, as far as pairing can tell, when this letter is the same:
    // 'A' stands for a digest of forty A's.
    char digest;
    bool collision = false;  ///< a listed file's bytes carry a collision attack
};

/// A file the listing left out; a twin has a digest.
struct Out {
    const char* name;
    // Decides what the left-out file becomes where a line names it: a twin is compared by its
    // digest, while one not opened or not read is UNREADABLE, or MISSING if its error says that it
    // is gone.
    LeftOutFile::Why why;
    // The reason said after the file's name. ERROR_SUCCESS for a twin, whose bytes were read
    // without trouble.
    DWORD error;
    // Used for twins alone. The other rows give 0, and their hook call gets no record to read it
    // from.
    char digest;
    // ERROR_SUCCESS when the name is exact. Otherwise its message is expected before the file's
    // reason, unless both codes are equal: then one message does for both.
    DWORD nameError;
    bool collision = false;
};

// Builds a record list from a table's entries, for the report's lines and for the listed files
// alike, so both sides reach the comparison in the same form.
std::unique_ptr<FileRecordList> Records(const std::vector<Entry>& entries) {
    std::unique_ptr<FileRecordList> list(
        new FileRecordList(kInitialRecords, kRecordGrowth, true, true));
    for (const Entry& entry : entries) {
        // The parentheses matter: std::fill below writes the forty digits and no terminator, and
        // nothing here sets the time or the high half of the size, so these have to start as zero.
        FileRecord* record = new FileRecord();
        std::strcpy(record->name, entry.name);
        record->size = entry.size;
        std::fill(record->digest, record->digest + kDigestHexDigits, entry.digest);
        record->collision = entry.collision;
        // Names that print alike have to stand side by side: the tables hold "a?b" twice in one
        // list, and a refused second one would change what the case tests.
        EXPECT_TRUE(list->AddAfterEquals(record)) << entry.name;
    }
    return list;
}

// A text-mode stream may write CR LF for each line feed; without the CRs one expected text serves
// every platform.
std::string WithoutCr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

/// The first line of the system's text for `code`, as the checker names a
/// file's reason.
std::string SystemText(DWORD code) {
    // The system allocates the buffer and stores its address here, hence the cast of a pointer to
    // a pointer. It stays null if there is no text for the code.
    LPSTR text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                   0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // The cut at the first CR or LF drops the line end that system messages carry. With no text
    // the length is 0, and the line is empty instead of read through a null pointer.
    const std::string line(text != nullptr ? text : "",
                           text != nullptr ? std::strcspn(text, "\r\n") : 0);
    // Frees the system's buffer; a null pointer is allowed here and does nothing.
    LocalFree(text);
    return line;
}

// Builds the whole expected line for a file's reason; "rep" is the report name that the tests hand
// to the comparison.
std::string Why(const char* name, DWORD code) {
    return "diglist-check: rep: " + std::string(name) + ": " + SystemText(code) + "\n";
}

std::string TwinWhy(const char* name) {
    return "diglist-check: rep: " + std::string(name) +
           ": not checked: the report's line of its name, but for the case of A to Z, is "
           "another file's\n";
}

struct Case {
    const char* what;
    std::vector<Entry> lines;
    // Holds one at most of two names that differ just in case, as a listing does; the other one
    // goes into leftOut as a twin.
    std::vector<Entry> listed;
    std::vector<Out> leftOut;
    const char* options;  // q --quiet, s --status, n --ignore-new, m --ignore-missing
    // The verdicts expected on standard output, in the order of the names and not in the order of
    // the tables: a left-out "mem" comes between a listed "a" and "secret".
    std::string out;
    std::string err;  // before the summary
    // The counts after "WARNING: ", or null when no summary may appear. Changed, missing and new
    // are given even at 0; collisions, unreadable and not checked appear when there are some, and
    // one collision is in the singular.
    const char* summary;
    // Independent of what is printed: a collision under --status gives no text at all and still
    // kCheckDiffers.
    int code;
};

const LeftOutFile::Why kTwin = LeftOutFile::kTwin;
const LeftOutFile::Why kNotOpened = LeftOutFile::kNotOpened;
const LeftOutFile::Why kNotRead = LeftOutFile::kNotRead;
const DWORD kOk = ERROR_SUCCESS;
const DWORD kDenied = ERROR_ACCESS_DENIED;
// A file gone between the search and its open is no trouble to report: its line is MISSING without
// a reason, and with no line it is not mentioned.
const DWORD kGone = ERROR_FILE_NOT_FOUND;
const DWORD kDevice = ERROR_IO_DEVICE;

// Takes each row through the order a check runs in: the hook gets the left-out files, Run pairs
// them and the listed ones with the lines, Finish sends the verdicts out, then come the summary
// and the exit code.
TEST(Comparison, LinesPairWithFilesOfTheirVeryNameAndTheRestAreSaid) {
    const std::string invalidName = WithoutCr(test::MessageOf(ERROR_INVALID_NAME));
    // The twin rows fix the order of pairing. The exact name comes first: line "dup" with digest A
    // takes the file "dup" with C and is CHANGED, though "Dup" holds A. With no exact name the
    // digest decides: line "DUP" with B takes "dup" with B. The twin left over is NOT CHECKED,
    // because a line of its name exists but for case; with no such line both twins are NEW.
    const Case cases[] = {
        {"the line holds the first twin, as diglist's report does",
         {{"Dup", 4, 'A'}},
         {{"Dup", 4, 'A'}},
         {{"dup", kTwin, kOk, 'B', kOk}},
         "",
         "Dup: OK\ndup: NOT CHECKED\n",
         TwinWhy("dup"),
         "0 changed, 0 missing, 0 new, 1 not checked",
         kCheckDiffers},
        {"the line holds the second twin",
         {{"dup", 4, 'B'}},
         {{"Dup", 4, 'A'}},
         {{"dup", kTwin, kOk, 'B', kOk}},
         "",
         "dup: OK\nDup: NOT CHECKED\n",
         TwinWhy("Dup"),
         "0 changed, 0 missing, 0 new, 1 not checked",
         kCheckDiffers},
        {"the second twin changed, the first holds its line's bytes",
         {{"dup", 4, 'A'}},
         {{"Dup", 4, 'A'}},
         {{"dup", kTwin, kOk, 'C', kOk}},
         "q",
         "dup: CHANGED\nDup: NOT CHECKED\n",
         TwinWhy("Dup"),
         "1 changed, 0 missing, 0 new, 1 not checked",
         kCheckDiffers},
        {"a line in neither twin's case pairs by digest",
         {{"DUP", 4, 'B'}},
         {{"Dup", 4, 'A'}},
         {{"dup", kTwin, kOk, 'B', kOk}},
         "",
         "DUP: OK\nDup: NOT CHECKED\n",
         TwinWhy("Dup"),
         "0 changed, 0 missing, 0 new, 1 not checked",
         kCheckDiffers},
        {"twins the report holds neither of are new",
         {{"a", 1, 'A'}},
         {{"a", 1, 'A'}, {"Dup", 4, 'A'}},
         {{"dup", kTwin, kOk, 'B', kOk}},
         "",
         "a: OK\nDup: NEW\ndup: NEW\n",
         "",
         "0 changed, 0 missing, 2 new",
         kCheckDiffers},
        {"and ignored as new",
         {{"a", 1, 'A'}},
         {{"a", 1, 'A'}, {"Dup", 4, 'A'}},
         {{"dup", kTwin, kOk, 'B', kOk}},
         "n",
         "a: OK\n",
         "",
         nullptr,
         kCheckAllOk},
        {"a twin not checked is no new file",
         {{"Dup", 4, 'A'}},
         {{"Dup", 4, 'A'}},
         {{"dup", kTwin, kOk, 'B', kOk}},
         "nmq",
         "dup: NOT CHECKED\n",
         TwinWhy("dup"),
         "0 changed, 0 missing, 0 new, 1 not checked",
         kCheckDiffers},
        {"lines whose files could not be opened or read",
         {{"a", 1, 'A'}, {"mem", 3, 'B'}, {"secret", 4, 'C'}},
         {{"a", 1, 'A'}},
         {{"mem", kNotRead, kDevice, 0, kOk}, {"secret", kNotOpened, kDenied, 0, kOk}},
         "m",
         "a: OK\nmem: UNREADABLE\nsecret: UNREADABLE\n",
         Why("mem", kDevice) + Why("secret", kDenied),
         "0 changed, 0 missing, 2 unreadable, 0 new",
         kCheckDiffers},
        {"under --status only the reasons",
         {{"secret", 4, 'C'}},
         {},
         {{"secret", kNotOpened, kDenied, 0, kOk}},
         "s",
         "",
         Why("secret", kDenied),
         nullptr,
         kCheckDiffers},
        {"files gone since the search",
         {{"a", 1, 'A'}, {"gone", 4, 'C'}},
         {{"a", 1, 'A'}},
         {{"gone", kNotOpened, kGone, 0, kOk}, {"went", kNotOpened, kGone, 0, kOk}},
         "",
         "a: OK\ngone: MISSING\n",
         "",
         "0 changed, 1 missing, 0 new",
         kCheckDiffers},
        {"a file gone, ignored as missing",
         {{"gone", 4, 'C'}},
         {},
         {{"gone", kNotOpened, kGone, 0, kOk}},
         "m",
         "",
         "",
         nullptr,
         kCheckAllOk},
        {"files no line names, not opened or read",
         {{"a", 1, 'A'}},
         {{"a", 1, 'A'}},
         {{"b", kNotRead, ERROR_READ_FAULT, 0, kOk}, {"c", kNotOpened, kDenied, 0, kOk}},
         "nm",
         "a: OK\nb: NOT CHECKED\nc: NOT CHECKED\n",
         Why("b", ERROR_READ_FAULT) + Why("c", kDenied),
         "0 changed, 0 missing, 0 new, 2 not checked",
         kCheckDiffers},
        {"names that print alike, one of them not opened",
         {{"a?b", 1, 'A'}, {"a?b", 1, 'B'}},
         {{"a?b", 1, 'B'}},
         {{"a?b", kNotOpened, kDenied, 0, ERROR_INVALID_NAME}},
         "",
         "a?b: UNREADABLE\na?b: OK\n",
         invalidName + Why("a?b", kDenied),
         "0 changed, 0 missing, 1 unreadable, 0 new",
         kCheckDiffers},
        {"a name that could not be had exactly says so once",
         {},
         {},
         {{"a?b", kNotOpened, ERROR_INVALID_NAME, 0, ERROR_INVALID_NAME}},
         "",
         "a?b: NOT CHECKED\n",
         Why("a?b", ERROR_INVALID_NAME),
         "0 changed, 0 missing, 0 new, 1 not checked",
         kCheckDiffers},
        {"a file that carries an attack is a collision, whatever the line's digest",
         {{"a", 1, 'A'}, {"b", 1, 'B'}, {"c", 1, 'C'}},
         {{"a", 1, 'A', true}, {"b", 2, 'X', true}, {"c", 1, 'C'}},
         {},
         "q",
         "a: COLLISION\nb: COLLISION\n",
         "",
         "0 changed, 2 collisions, 0 missing, 0 new",
         kCheckDiffers},
        {"a twin paired with its line, beside a file changed, gone and new",
         {{"b", 1, 'B'}, {"dup", 4, 'B'}, {"gone", 1, 'C'}},
         {{"b", 1, 'X'}, {"Dup", 4, 'A'}, {"new", 1, 'N', true}},
         {{"dup", kTwin, kOk, 'B', kOk, true}},
         "",
         "b: CHANGED\ndup: COLLISION\nDup: NOT CHECKED\ngone: MISSING\nnew: NEW\n",
         TwinWhy("Dup"),
         "1 changed, 1 collision, 1 missing, 1 new, 1 not checked",
         kCheckDiffers},
        {"under --status and the ignore options only the exit code",
         {{"a", 1, 'A'}},
         {{"a", 1, 'A', true}},
         {},
         "snm",
         "",
         "",
         nullptr,
         kCheckDiffers},
        {"one more file that prints alike is new",
         {{"a?b", 1, 'A'}},
         {{"a?b", 1, 'B'}, {"a?b", 1, 'A'}},
         {},
         "",
         "a?b: OK\na?b: NEW\n",
         "",
         "0 changed, 0 missing, 1 new",
         kCheckDiffers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FileRecordList> report = Records(c.lines);
        std::unique_ptr<FileRecordList> listed = Records(c.listed);
        CheckOptions options;
        options.report = "rep";
        // Each letter is looked up by itself, so their order in the row does not matter, and an
        // empty text leaves all four options off.
        options.quiet = std::strchr(c.options, 'q') != nullptr;
        options.status = std::strchr(c.options, 's') != nullptr;
        options.ignoreNew = std::strchr(c.options, 'n') != nullptr;
        options.ignoreMissing = std::strchr(c.options, 'm') != nullptr;
        test::CapturedOutput out(stdout);
        test::CapturedOutput err(stderr);
        // Declared outside the inner block, which ends the comparison and its output block before
        // the captured texts are read.
        int code;
        {
            BlockOutput block;
            Comparison comparison(options, nullptr, report.get(), "rep", &block);
            const ListingHooks hooks = comparison.Hooks();
            // No digest is lent unless the quick option is set; the test below sets it and expects
            // the opposite.
            EXPECT_EQ(hooks.lentDigest, nullptr);
            for (const Out& o : c.leftOut) {
                // Lives for one turn of the loop, while Run comes after the loop: whatever the
                // comparison needs of a twin it has to take during the hook call.
                FileRecord twin = {};
                std::strcpy(twin.name, o.name);
                twin.size = 4;
                std::fill(twin.digest, twin.digest + kDigestHexDigits, o.digest);
                twin.collision = o.collision;
                // Just a twin comes with a record, since the other files have no digest to
                // compare.
                const LeftOutFile file = {o.name,  4,           o.why,
                                          o.error, o.nameError, o.why == kTwin ? &twin : nullptr};
                // Every message of a file kept back is said in the verdicts' order.
                EXPECT_FALSE(hooks.leftOut(file, hooks.context) && o.why != kTwin) << o.name;
            }
            // Must follow the hook calls: a line whose file was left out can be told from a
            // missing one only once that file is known.
            EXPECT_TRUE(comparison.Run(listed.get()));
            // Verdicts may still be held in the block until now, so the captured output is
            // complete only after this.
            EXPECT_EQ(block.Finish(), kExitOk);
            comparison.PrintSummary(0);
            code = comparison.ExitCode(0);
        }
        EXPECT_EQ(WithoutCr(out.Text()), c.out);
        const std::string summary = c.summary != nullptr && !options.status
                                        ? "diglist-check: WARNING: " + std::string(c.summary) + "\n"
                                        : "";
        // Compared as a whole, so the order counts too: the reasons in the verdicts' order, then
        // the summary as the last line.
        EXPECT_EQ(WithoutCr(err.Text()), c.err + summary);
        EXPECT_EQ(code, c.code);
    }
}

// An empty file matters to the comparison only if a line may be its own. The hooks are asked
// directly, with no listing run, and what they leave alone must show neither as a verdict nor as a
// message.
TEST(Comparison, AnEmptyFileIsReadWhereALineNamesItAndLeftToTheListingElsewhere) {
    // The line gives six bytes, so a file of that name that is now empty has changed and must not
    // be passed over for its size.
    std::unique_ptr<FileRecordList> report = Records({{"Emptied", 6, 'A'}});
    std::unique_ptr<FileRecordList> listed = Records({});
    CheckOptions options;
    options.report = "rep";
    options.quick = true;
    test::CapturedOutput out(stdout);
    test::CapturedOutput err(stderr);
    BlockOutput block;
    Comparison comparison(options, nullptr, report.get(), "rep", &block);
    const ListingHooks hooks = comparison.Hooks();
    EXPECT_NE(hooks.lentDigest, nullptr);
    // All zero, so the size is 0: the empty file that the hook is asked about.
    FileRecord record = {};
    // "emptied" differs from the line's name just in case and could still be paired with it, so it
    // is read as well; "other" has no line to be compared with.
    for (const char* name : {"Emptied", "emptied", "other"}) {
        std::strcpy(record.name, name);
        EXPECT_EQ(hooks.readsToEnd(record, hooks.context), std::strcmp(name, "other") != 0) << name;
    }
    // Left out for its size of 0: the listing's message, as diglist's.
    const LeftOutFile empty = {"other", 0, kNotRead, ERROR_FILE_INVALID, kOk, nullptr};
    // True leaves the message to the listing, which is not running here, so standard error stays
    // empty at the end. The table's files get false, as the comparison says their reasons itself.
    EXPECT_TRUE(hooks.leftOut(empty, hooks.context));
    EXPECT_TRUE(comparison.Run(listed.get()));
    EXPECT_EQ(block.Finish(), kExitOk);
    // No file named "Emptied" was ever handed over, listed or left out, so its line is missing.
    // "other" gets no line, neither NEW nor NOT CHECKED.
    EXPECT_EQ(WithoutCr(out.Text()), "Emptied: MISSING\n");
    EXPECT_EQ(err.Text(), "");
}

}  // namespace
