// Writes the sample databases of examples/: an address list in the run
// layout and a book catalogue in the linked layout, with accented names in
// code page 437 and notes over several lines. With --large it writes an
// address list of about the given size instead, for timing.
//
//   fcd_make_samples DIR
//   fcd_make_samples --large BYTES FILE
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "db_writer.h"
#include "large_database.h"

namespace {

using namespace fcdwriter;

// Text as the program that made the file stores it: characters below 0x80
// as plain bytes, the code page's accented letters (0x80 and above) as
// attributed characters that keep their byte. '\n' stands for a line end.
Text text(std::string_view s) {
    // Plain characters gather in run and go out as one piece. "K\x94ln" becomes plain "K", the
    // attributed byte 0x94, then plain "ln"; an empty string gives an empty Text.
    Text out;
    std::string run;
    // Has to be called before a line end or an accented letter is added, otherwise the characters
    // gathered so far would land behind it. The test keeps empty plain pieces out of the text, as
    // when two accented letters stand side by side.
    auto flush = [&] {
        if (!run.empty()) out = out + plain(run);
        run.clear();
    };
    for (char c : s) {
        // Where char is signed, a byte such as 0x94 is negative and would fail the comparison with
        // 0x80, so it is compared as unsigned.
        auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            flush();
            out = out + lineEnd();
        } else if (byte >= 0x80) {
            flush();
            out = out + attributed(std::string(1, c));
        } else {
            run += c;
        }
    }
    // Puts out what follows the last special character. For a value such as "Lyon", which has
    // none, this is the call that adds the whole text.
    flush();
    return out;
}

// An empty string still makes an item, so a person without a phone number keeps the notes in
// seventh place.
Item field(std::string_view s) { return item(text(s)); }

// A form item: the label, then the blanks that the form leaves for the value.
Item formLabel(std::string_view name) { return item(label(std::string(name) + ":") + plain("  ")); }

// The members stand in the order of the initializers below. Unknown values are "" and not null,
// because a string_view cannot be made from a null pointer. Some literals are split after an
// escape, as in "Hauptstra\xE1" "e 5": a hex escape takes in every hex digit that follows, so an
// unsplit \xE1e would be read as one number. Keep the split wherever the next letter is a digit or
// a to f.
struct Person {
    const char *name, *street, *postcode, *city, *country, *phone, *notes;
};

// Code page 437: 0x81 u-umlaut, 0x82 e-acute, 0x84 a-umlaut, 0x87 c-cedilla,
// 0x89 e-diaeresis, 0x8A e-grave, 0x8C i-circumflex, 0x8F A-ring, 0x94
// o-umlaut, 0xA1 i-acute, 0xA4 n-tilde.
const Person kPeople[] = {
    {"Fran\x87ois Lef\x8Avre", "12 rue des Lilas", "69003", "Lyon", "France", "+33 4 72 00 11 22",
     "Prefers letters.\nCall after 6 pm."},
    {"J\x81rgen M\x81ller",
     "Hauptstra\xE1"
     "e 5",
     "50667", "K\x94ln", "Germany", "+49 221 555 010", "Long-\nstanding customer."},
    {"Zo\x89 Dupr\x82", "4 place du March\x82", "1204", "Gen\x8Ave", "Switzerland", "",
     "Says \"call first\", always."},
    {"Bj\x94rn Str\x94m", "Storgatan 8", "211 34", "Malm\x94", "Sweden", "+46 40 123 45",
     "Orders twice a year."},
    {"Jos\x82 Mu\xA4oz", "Calle Mayor 21", "28013", "Madrid", "Spain", "+34 91 555 2030",
     "Spanish and English.\nNo calls on Fridays."},
    {"\x8F"
     "sa Lindqvist",
     "Kungsgatan 2", "111 43", "Stockholm", "Sweden", "+46 8 555 120", ""},
    {"Chlo\x82 Beno\x8Ct", "7 avenue Foch", "75116", "Paris", "France", "+33 1 45 00 12 13",
     "New address since May."},
    {"Luc\xA1"
     "a Garc\xA1"
     "a",
     "Avenida del Puerto 3", "46023", "Valencia", "Spain", "", "Met at the trade fair,\nbooth 14."},
    {"M\x84rta Sch\x84"
     "fer",
     "Lindenweg 17", "80331", "M\x81nchen", "Germany", "+49 89 555 77", ""},
    {"Andr\x82 Gon\x87"
     "alves",
     "Rua Augusta 40", "1100-053", "Lisbon", "Portugal", "+351 21 555 0400", "Prefers e-mail."},
    {"Margaret Hughes", "22 Baker Street", "NW1 6XE", "London", "United Kingdom",
     "+44 20 7946 0011", "Account closed 1994.\nKeep for records."},
    {"Thomas O'Brien", "3 Harbour Road", "D04 X2Y1", "Dublin", "Ireland", "+353 1 555 0303",
     "Invoice by post,\nnever by fax."},
    {"Ren\x82"
     "e Fa\x87"
     "on",
     "18 boulevard Victor Hugo", "06000", "Nice", "France", "", "Summer address only."},
    {"Hans-Peter Kr\x81ger", "Am Markt 1", "04109", "Leipzig", "Germany", "+49 341 555 600",
     "Brother of the\nshop owner."},
    {"Ingrid Ols\x82n", "Drottninggatan 9", "411 14", "G\x94teborg", "Sweden", "+46 31 555 90", ""},
    {"Mario Rossi", "Via Roma 10", "00184", "Rome", "Italy", "+39 06 555 1234",
     "Speaks Italian only."},
    {"Ana\x8B"
     "s Moreau",
     "2 quai de la Fosse", "44000", "Nantes", "France", "+33 2 40 00 33 44", ""},
    {"Walter Z\x81rcher", "Bahnhofstrasse 50", "8001", "Z\x81rich", "Switzerland",
     "+41 44 555 21 21", "Pays in advance."},
    {"Pilar N\xA3\xA4"
     "ez",
     "Gran V\xA1"
     "a 28",
     "28013", "Madrid", "Spain", "", "Two orders pending:\n- blue folders\n- red pens"},
    {"Erik Nyg\x86rd", "Strandvejen 100", "2900", "Hellerup", "Denmark", "+45 39 55 50 50", ""},
    {"Claire Dubois", "9 rue de la Paix", "67000", "Strasbourg", "France", "+33 3 88 00 44 55",
     "Call before noon."},
    {"G\x81nter Wei\xE1", "Kirchgasse 4", "1070", "Vienna", "Austria", "+43 1 555 6677",
     "Christmas card list."},
    {"Sofia Almeida", "Avenida da Liberdade 99", "1250-140", "Lisbon", "Portugal", "",
     "Referred by Andr\x82."},
    {"Fran\x87oise Roux", "5 impasse des Roses", "13006", "Marseille", "France",
     "+33 4 91 00 55 66", ""},
    {"Otto Brenner", "Rathausplatz 2", "90403", "N\x81rnberg", "Germany", "+49 911 555 88",
     "Retired in 1995;\nstill orders catalogues."},
    {"Linnea Sj\x94"
     "berg",
     "Vasagatan 12", "753 20", "Uppsala", "Sweden", "+46 18 555 303", ""},
    {"Jean-Luc Pic\x82", "1 rue du Port", "29200", "Brest", "France", "+33 2 98 00 66 77",
     "Sails in summer,\nwrite in winter."},
    {"Beatriz Ib\xA0\xA4"
     "ez",
     "Calle Larios 6", "29015", "M\xA0laga", "Spain", "+34 952 555 101", ""},
    {"Patrick Walsh", "14 Quay Street", "H91 DX47", "Galway", "Ireland", "", "Cash only."},
    {"Dani\x8Ale Lemaire", "30 rue Nationale", "59000", "Lille", "France", "+33 3 20 00 77 88",
     "Large print, please."},
    {"Karl H\x94"
     "fer",
     "Seestrasse 3", "6003", "Luzern", "Switzerland", "+41 41 555 40 40", ""},
    {"Helga Schr\x94"
     "der",
     "M\x81hlenweg 11", "20095", "Hamburg", "Germany", "+49 40 555 1212",
     "Wants the\nspring catalogue\nby March."},
};

// Follows the same rules as Person, including the split literals. The year is text too, and passes
// through the same conversion as the title.
struct Book {
    const char *title, *author, *year, *language, *shelf, *notes;
};

// 0x86 a-ring, 0x90 E-acute, 0xA0 a-acute, besides the letters above.
const Book kBooks[] = {
    {"Le Petit Prince", "Antoine de Saint-Exup\x82ry", "1943", "French", "B-3",
     "With the author's\nwatercolours."},
    {"Der Zauberberg", "Thomas Mann", "1924", "German", "A-1",
     "First edition, two volumes.\nSpine repaired."},
    {"L'\x90tranger", "Albert Camus", "1942", "French", "B-2", "Paperback."},
    {"Cien a\xA4os de soledad",
     "Gabriel Garc\xA1"
     "a M\xA0rquez",
     "1967", "Spanish", "C-1",
     "Gift from Luc\xA1"
     "a."},
    {"Les Mis\x82rables", "Victor Hugo", "1862", "French", "B-1", "Five parts,\nbound in one."},
    {"Die Blechtrommel", "G\x81nter Grass", "1959", "German", "A-2", "Signed copy."},
    {"Pippi L\x86ngstrump", "Astrid Lindgren", "1945", "Swedish", "D-1", ""},
    {"Bonjour tristesse", "Fran\x87oise Sagan", "1954", "French", "B-3", ""},
    {"Der Steppenwolf", "Hermann Hesse", "1927", "German", "A-2", "Lent to J\x81rgen, 1993."},
    {"Madame Bovary", "Gustave Flaubert", "1857", "French", "B-1", ""},
    {"Don Quijote de la Mancha", "Miguel de Cervantes", "1605", "Spanish", "C-1",
     "Two volumes;\nthe second from 1615."},
    {"Il nome della rosa", "Umberto Eco", "1980", "Italian", "E-1", ""},
    {"Das Parfum", "Patrick S\x81skind", "1985", "German", "A-3", "Book club edition."},
    {"Siddhartha", "Hermann Hesse", "1922", "German", "A-2", ""},
    {"Germinal", "\x90mile Zola", "1885", "French", "B-2", "Pages 40-48 loose."},
    {"La Peste", "Albert Camus", "1947", "French", "B-2", ""},
    {"Der Prozess", "Franz Kafka", "1925", "German", "A-3", ""},
    {"Effi Briest", "Theodor Fontane", "1896", "German", "A-1", "School copy,\nnotes in pencil."},
    {"Buddenbrooks", "Thomas Mann", "1901", "German", "A-1", ""},
    {"Nils Holgerssons underbara resa",
     "Selma Lagerl\x94"
     "f",
     "1906", "Swedish", "D-1", "Illustrated."},
    {"Peer Gynt", "Henrik Ibsen", "1867", "Norwegian", "D-2", ""},
    {"Sult", "Knut Hamsun", "1890", "Norwegian", "D-2", "Translated title:\n\"Hunger\"."},
    {"Momo", "Michael Ende", "1973", "German", "A-3", ""},
    {"Homo Faber", "Max Frisch", "1957", "German", "A-3", ""},
    {"Le Comte de Monte-Cristo", "Alexandre Dumas", "1844", "French", "B-1",
     "Abridged,\nfor young readers."},
    {"Notre-Dame de Paris", "Victor Hugo", "1831", "French", "B-1", ""},
    {"Candide", "Voltaire", "1759", "French", "B-3", "Pocket size."},
    {"La Regenta", "Leopoldo Alas \"Clar\xA1n\"", "1884", "Spanish", "C-2", ""},
    {"Rayuela", "Julio Cort\xA0zar", "1963", "Spanish", "C-2",
     "Read in any order,\nsays the author."},
    {"Fr\x84ulein Else", "Arthur Schnitzler", "1924", "German", "A-3", ""},
};

// Labels, widths and the values of each record are matched by position alone: index 2 pairs
// "Postcode" with "W9" and with p.postcode, the third value pushed. A new field has to be added at
// the same place in all three, and the loop's 7 raised with them.
Database addressList() {
    Database db;
    db.layout = Layout::Run;
    const char *labels[] = {"Name", "Street", "Postcode", "City", "Country", "Phone", "Notes"};
    const char *widths[] = {"W24", "W28", "W9", "W14", "W15", "W18", "W40"};
    // Creates the empty list inside the optional, which must hold a value before the loop pushes
    // through it. The book catalogue leaves it unset.
    db.spec.emplace();
    for (int i = 0; i < 7; ++i) {
        // "Name" becomes the label "Name:" followed by two plain blanks.
        db.form.push_back(formLabel(labels[i]));
        db.spec->push_back(item(plain(widths[i])));
    }
    for (const Person &p : kPeople)
        db.records.push_back({field(p.name), field(p.street), field(p.postcode), field(p.city),
                              field(p.country), field(p.phone), field(p.notes)});
    return db;
}

// The six form names and the six values of each record share one order, as in addressList, but no
// spec is given. A book placed first with an empty value would break the rule noted below; later
// books may have empty notes.
Database bookCatalogue() {
    Database db;
    db.layout = Layout::Linked;
    for (const char *name : {"Title", "Author", "Year", "Language", "Shelf", "Notes"})
        db.form.push_back(formLabel(name));
    // The field count of this layout comes from the first record, so the
    // first book has every field filled.
    for (const Book &b : kBooks)
        db.records.push_back({field(b.title), field(b.author), field(b.year), field(b.language),
                              field(b.shelf), field(b.notes)});
    db.shuffleLinkedBlocks = true;
    return db;
}

// Writes to a neighbouring file and renames it over the target, so that a failed write leaves an
// earlier file as it was. For books.fcd the data goes to books.fcd.tmp first. Both names are in
// one directory because a rename cannot cross file systems.
bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::string temp = path + ".tmp";
    FILE *f = std::fopen(temp.c_str(), "wb");
    // A null file stops the expression before fwrite is reached, and a short write counts as a
    // failure.
    bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here first.
    // The file is closed even after a failed write, and before the rename.
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    // Reached after any failure, including a failed open, when there may be nothing to remove; the
    // result is therefore ignored.
    std::remove(temp.c_str());
    std::fprintf(stderr, "fcd_make_samples: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

// Exit status is 0 when everything was written, 1 when a file could not be written and 2 for a
// wrong number of arguments.
int main(int argc, char **argv) {
    // The count is tested first, so argv[1] is read only when it is there.
    if (argc == 4 && std::string(argv[1]) == "--large") {
        // Expects a plain decimal byte count: reading stops at the first character that is not a
        // digit, so "5M" means 5, and text without a leading number means 0.
        size_t bytes = std::strtoull(argv[2], nullptr, 10);
        return writeFile(argv[3], build(largeDatabase(Layout::Run, bytes)).bytes) ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: fcd_make_samples DIR\n"
                     "       fcd_make_samples --large BYTES FILE\n");
        return 2;
    }
    // The directory must already exist, since opening a file for writing does not create one.
    std::string dir = argv[1];
    bool ok = writeFile(dir + "/addresses.fcd", build(addressList()).bytes);
    // The call stands before && so that the books are written even when the addresses failed; the
    // other way round, the first failure would skip them. Either failure still makes the exit
    // status 1.
    ok = writeFile(dir + "/books.fcd", build(bookCatalogue()).bytes) && ok;
    return ok ? 0 : 1;
}
