// The metadata viewer on LOM records made by the tests, read back from its widgets.
#include "organizer/kavo_work.h"
#include "organizer/metadata_form.h"
#include "organizer/wide_text.h"

#include <gtest/gtest.h>

#include "organizer/tests/qt_application.h"

#include "src/tests/test_folder.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace organizer;
namespace fs = std::filesystem;

namespace {

// Reading in binary keeps the "\r\n" that record() puts after the XML declaration, so a saved copy
// can be compared byte for byte with the text it came from. A path that cannot be opened gives an
// empty string rather than an error.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A classification: purpose, source strings, taxon id, entry strings.
std::string classification(const std::string& purpose, const std::string& id, const std::string& language_attribute,
    const std::string& prefix = "")
{
    // The prefix "k" becomes "k:" and goes before each element name, while the attribute name is
    // passed in whole. A caller that wants both prefixed gives "k:language" and "k", and must
    // declare the prefix on the root element itself.
    const std::string p = prefix.empty() ? "" : prefix + ":";
    return "<" + p + "classification><" + p + "purpose><" + p + "value>" + purpose + "</" + p + "value></" + p
        + "purpose><" + p + "taxonPath><" + p + "source><" + p + "string " + language_attribute + "=\"ru\">Источник "
        + id + "</" + p + "string><" + p + "string " + language_attribute + "=\"en\">Source " + id + "</" + p
        + "string></" + p + "source><" + p + "taxon><" + p + "id>" + id + "</" + p + "id><" + p + "entry><" + p
        + "string " + language_attribute + "=\"en\">Entry " + id + "</" + p + "string></" + p + "entry></" + p
        + "taxon></" + p + "taxonPath></" + p + "classification>";
}

// Both arguments are raw XML, pasted in unescaped: the dates inside the single contribute element,
// the classifications just before the closing tag. An empty string leaves that part out. The fixed
// text has no size under technical and no contribute under metaMetadata, which gives the tests
// fields that must stay empty.
std::string record(const std::string& lifecycle_dates, const std::string& classifications)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<lom xmlns=\"http://ltsc.ieee.org/xsd/LOM\">"
           "<general><identifier><catalog>cat</catalog><entry>alpha</entry></identifier>"
           "<title><string language=\"ru\">Модуль</string><string language=\"en\">Module</string></title>"
           "<language>ru</language>"
           "<description><string language=\"en\">About</string></description></general>"
           "<lifeCycle><status><source>LOMv1.0</source><value>final</value></status>"
           "<contribute><role><source>LOMv1.0</source><value>author</value></role>"
           "<entity>BEGIN:VCARD FN:Ivanov END:VCARD</entity>"
        + lifecycle_dates
        + "</contribute></lifeCycle>"
          "<metaMetadata><identifier><catalog>meta</catalog><entry>m1</entry></identifier>"
          "<metadataSchema>LOMv1.0</metadataSchema><metadataSchema>RUS_LOM</metadataSchema></metaMetadata>"
          "<technical><format>text/html</format><format>image/png</format></technical>"
          "<educational><learningResourceType><value>exercise</value></learningResourceType>"
          "<intendedEndUserRole><value>learner</value></intendedEndUserRole>"
          "<intendedEndUserRole><value>teacher</value></intendedEndUserRole></educational>"
          "<rights><cost><value>no</value></cost><copyrightAndOtherRestrictions><value>yes</value>"
          "</copyrightAndOtherRestrictions><rus_lom_owner><name>Owner</name></rus_lom_owner></rights>"
        + classifications + "</lom>";
}

// Each test works in a folder named after itself, so files from one test do not meet those of
// another. The fixture does everything up to Translate; a test then calls Fill and reads the
// widgets through the helpers below.
class MetaDataForm : public ::testing::Test {
protected:
    MetaDataForm()
        : m_application(organizer::testing::test_application())
        , m_program(kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name()))
        , m_work(WideFromAnsi(m_program.string()) + L"/")
    {
        fs::copy(ORGANIZER_LANG_SOURCE, m_program / "lang");
        // The tests expect Russian captions, so a stored language choice is dropped before the
        // languages are loaded.
        m_work.DeleteRegValue(kOrganizerKey, L"Lang");
        m_work.LoadLanguages();
        // Fill puts its copy of the record in this folder, so it has to exist first. Only the test
        // of an unwritable folder passes another one.
        fs::create_directories(m_program / "temp");
        // This follows LoadLanguages because the captions are taken from the loaded language file.
        m_form.Translate(m_work);
    }

    // The path has no slash at its end. The test of the copy adds one, so both spellings of the
    // folder are used.
    QString folder() const { return QString::fromStdString((m_program / "temp").string()); }

    template<typename Widget>
    Widget* child(const char* name)
    {
        // The lookup matches the object name and the widget's class together, so a field changed
        // from a line edit to a memo fails here as a renamed one does. The message prints the name
        // before a caller uses the pointer.
        auto* found = m_form.findChild<Widget*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString edit(const char* name) { return child<QLineEdit>(name)->text(); }
    QString memo(const char* name) { return child<QPlainTextEdit>(name)->toPlainText(); }
    QStringList list(const char* name)
    {
        QStringList items;
        auto* box = child<QListWidget>(name);
        for (int i = 0; i < box->count(); ++i)
            items << box->item(i)->text();
        return items;
    }
    QString cell(int row, int column)
    {
        // Qt returns null for a cell that was never given an item. It reads as an empty string
        // here, so a comparison with "" does not tell a missing item from an empty one.
        QTableWidgetItem* item = child<QTableWidget>("MD_SG")->item(row, column);
        return item ? item->text() : QString();
    }

    // Members are built in this order: the application must exist before the form, which is a
    // widget, and the folder before m_work, which takes its path. Destruction runs the other way,
    // so the form goes first.
    QApplication& m_application;
    fs::path m_program;
    TKAVO_Work m_work;
    TMetaData_Form m_form;
};

}

TEST_F(MetaDataForm, FieldsShowTheirElements)
{
    // The larger date stands first, so a viewer that simply kept the last one would show 19990101.
    const std::string dates = "<date><dateTime>20050101</dateTime></date><date><dateTime>19990101</dateTime></date>";
    m_form.Fill(record(dates,
                    classification("discipline", "1", "language") + classification("idea", "2", "language")
                        + classification("competency", "3", "language")),
        m_work, folder());

    auto* tabs = child<QTabWidget>("MD_Tabs");
    // Tab 0 holds the form's fields and tab 1 the raw text. A readable record opens on the fields.
    EXPECT_TRUE(tabs->isTabVisible(0));
    EXPECT_EQ(tabs->currentIndex(), 0);
    // Captions come from the language file (Russian by default).
    EXPECT_EQ(child<QLabel>("MD_GL_Head")->text(), QString::fromUtf8("Общие"));
    // Row 0 of the grid holds the column captions as ordinary cells, so classifications start at
    // row 1 and the row count is one more than their number.
    EXPECT_EQ(cell(0, 0), QString::fromUtf8("Назначение"));
    EXPECT_EQ(edit("MD_E_1_1_1"), "cat");
    EXPECT_EQ(edit("MD_E_1_1_2"), "alpha");
    // Two titles: a line of language and text and an empty line each.
    EXPECT_EQ(memo("MD_M_1_2"), QString::fromUtf8("ru : Модуль\n\nen : Module\n"));
    EXPECT_EQ(edit("MD_E_1_3"), "ru");
    EXPECT_EQ(edit("MD_E_2_2_2"), "final");
    // A contribution shows the value of its role and then the entity with its tags, each closed by
    // a line break.
    EXPECT_EQ(memo("MD_M_2_3"), "author\n<entity>BEGIN:VCARD FN:Ivanov END:VCARD</entity>\n");
    EXPECT_EQ(edit("MD_E_2_3_3"), "20050101");
    EXPECT_EQ(edit("MD_E_3_1_1"), "meta");
    EXPECT_EQ(list("MD_LB_3_3"), (QStringList { "LOMv1.0", "RUS_LOM" }));
    EXPECT_EQ(list("MD_LB_4_1"), (QStringList { "text/html", "image/png" }));
    EXPECT_EQ(edit("MD_E_4_2"), "") << "no size in the record";
    EXPECT_EQ(memo("MD_M_3_2"), "") << "no contributions";
    EXPECT_EQ(list("MD_LB_5_5"), (QStringList { "learner", "teacher" }));
    EXPECT_EQ(edit("MD_E_6_1"), "no");
    // The owner is shown as markup too, with the outer element included.
    EXPECT_EQ(memo("MD_M_6_e1"), "<rus_lom_owner><name>Owner</name></rus_lom_owner>");
    EXPECT_EQ(edit("MD_E_6_e3"), "");

    // Three classifications in rows 1 to 3, strings chosen by language.
    EXPECT_EQ(child<QTableWidget>("MD_SG")->rowCount(), 4);
    // Classification n lands in row n, so row 2 has id "2", the source "Источник 2" and "Entry 2".
    // The source exists in Russian and English, the entry in English alone, which covers both the
    // preferred language and the fallback.
    for (int row = 1; row <= 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(row, 2), QString::number(row));
        EXPECT_EQ(cell(row, 1), QString::fromUtf8("Источник ") + QString::number(row)) << "ru before the first";
        EXPECT_EQ(cell(row, 3), "Entry " + QString::number(row)) << "the only string";
    }
    EXPECT_EQ(cell(1, 0), "discipline");

    // Every category starts collapsed; its head toggles it.
    auto* general = child<QFrame>("general_node");
    // A collapsed panel is 18 pixels high, just its head. HeadClick takes the name of the head's
    // label, finds the panel for it and switches between 18 and that panel's own full height.
    EXPECT_EQ(general->height(), 18);
    m_form.HeadClick("MD_GL_Head");
    EXPECT_EQ(general->height(), 491);
    m_form.HeadClick("MD_GL_Head");
    EXPECT_EQ(general->height(), 18);
    m_form.HeadClick("MD_L_9");
    EXPECT_EQ(child<QFrame>("classification_node")->height(), 331);
}

TEST_F(MetaDataForm, HeadsTakeTheUsersClicksAndCollapsedFieldsStayHidden)
{
    // The form has to be shown, because isVisible is false for any widget whose window is hidden,
    // and childAt passes over hidden widgets.
    m_form.Fill(record("", classification("discipline", "1", "language")), m_work, folder());
    m_form.show();
    QApplication::processEvents();
    // A click goes to the widget under the pointer, as the window system
    // routes it: that must be the head, not a field drawn over it.
    auto click = [&](QLabel* head) {
        // childAt expects coordinates of the form, so the head's centre is converted from the
        // label's own.
        const QPoint at = head->mapTo(&m_form, head->rect().center());
        QWidget* target = m_form.childAt(at);
        // A failed expectation does not stop the lambda: the click still goes to whatever lies at
        // that point, as a real one would.
        EXPECT_EQ(target, head) << "under the head's centre: "
                                << (target ? target->objectName().toStdString() : std::string("nothing"));
        if (!target)
            return;
        const QPoint local = target->mapFrom(&m_form, at);
        // A click is a press followed by a release. The buttons held are reported as the left one
        // during the press and none at the release, which is how Qt describes a real click.
        for (QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
            QMouseEvent event(type, local, target->mapToGlobal(local), Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(target, &event);
        }
        // Pending layout work is done here, so the heights and visibility read after a click are
        // settled.
        QApplication::processEvents();
    };
    // Each case pairs a head with its panel, one field inside that panel and the panel's expanded
    // height.
    const struct {
        const char* head;
        const char* panel;
        const char* field;
        int expanded;
    } cases[] = {
        { "MD_GL_Head", "general_node", "MD_E_1_1_2", 491 },
        { "MD_L_9", "classification_node", "MD_SG", 331 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        auto* panel = child<QFrame>(c.panel);
        auto* field = child<QWidget>(c.field);
        EXPECT_EQ(panel->height(), 18);
        EXPECT_FALSE(field->isVisible()) << "a collapsed panel shows only its head";
        click(child<QLabel>(c.head));
        EXPECT_EQ(panel->height(), c.expanded);
        EXPECT_TRUE(field->isVisible());
        // The second click must undo the first, which also shows that the expanded fields do not
        // cover the head.
        click(child<QLabel>(c.head));
        EXPECT_EQ(panel->height(), 18);
        EXPECT_FALSE(field->isVisible());
    }
}

TEST_F(MetaDataForm, AnExpandedSectionsRowsFollowOneAnother)
{
    m_form.Fill(record("", ""), m_work, folder());
    m_form.show();
    // The panel is opened directly, since this test is about the layout and not the click.
    m_form.SetExpanded(child<QFrame>("general_node"), true);
    QApplication::processEvents();
    // The General section's fields top to bottom; the room its fixed height
    // leaves goes below the last of them.
    const char* fields[] = { "MD_L_1_1", "MD_E_1_1_1", "MD_E_1_1_2", "MD_M_1_2", "MD_E_1_3", "MD_M_1_4" };
    auto* panel = child<QFrame>("general_node");
    // The value -1 marks that no field has been measured yet, so the first one is not checked for
    // a gap above it.
    int previous_bottom = -1;
    for (const char* name : fields) {
        SCOPED_TRACE(name);
        auto* field = child<QWidget>(name);
        ASSERT_TRUE(field->isVisible());
        // A label draws its text in its middle: one taller than its text shows a gap around it.
        const int content_height = std::min(field->height(), field->sizeHint().height());
        // The position is converted to the panel's coordinates, so fields inside nested widgets
        // can be compared with one another.
        const QRect at(field->mapTo(panel, QPoint(0, 0)), QSize(field->width(), content_height));
        EXPECT_LE(field->height() - content_height, 8) << "a row taller than its content";
        if (previous_bottom >= 0) {
            // A top above the previous bottom would mean that two fields overlap.
            EXPECT_GE(at.top(), previous_bottom);
            EXPECT_LE(at.top() - previous_bottom, 12) << "a gap between rows";
        }
        // QRect::bottom() is the last row inside the rectangle, hence the 1. A field at 10 with
        // height 20 has its bottom at 29 and leaves 30; a next field at 36 makes a gap of 6.
        previous_bottom = at.bottom() + 1;
    }
    EXPECT_EQ(panel->height(), 491);
}

TEST_F(MetaDataForm, TheLatestDateCountsOnlyWholeNumbers)
{
    // A date with dashes is not a whole number and counts as none, so it gives "0" like a record
    // without dates. The pair 7 and 12 tells numbers from text, since "7" sorts after "12" as a
    // string. A date element without dateTime leaves the field empty instead of "0".
    const struct {
        const char* name;
        std::string dates;
        const char* shown;
    } cases[] = {
        { "dashes", "<date><dateTime>2005-01-01</dateTime></date>", "0" },
        { "largest plain number", "<date><dateTime>7</dateTime></date><date><dateTime>12</dateTime></date>", "12" },
        { "no dates", "", "0" },
        { "a date without its time", "<date><description/></date>", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same form is filled again for each case, so a value left over from the case before
        // would show up here.
        m_form.Fill(record(c.dates, ""), m_work, folder());
        EXPECT_EQ(edit("MD_E_2_3_3"), c.shown);
        EXPECT_EQ(edit("MD_E_1_1_2"), "alpha") << "other fields go on";
        EXPECT_EQ(child<QTableWidget>("MD_SG")->rowCount(), 1);
    }
}

TEST_F(MetaDataForm, APrefixedLanguageAttributeTakesTheRetryPass)
{
    // The classifications sit in a prefixed namespace, their language attributes too.
    std::string document = record("", classification("discipline", "1", "k:language", "k")
            + classification("idea", "2", "k:language", "k"));
    // The search text stops before the closing bracket, so the added namespace declaration falls
    // inside the opening tag. It must match the start of record()'s root element exactly, or
    // replace throws.
    const std::string root = "<lom xmlns=\"http://ltsc.ieee.org/xsd/LOM\"";
    document.replace(document.find(root), root.size(), root + " xmlns:k=\"urn:kav\"");
    m_form.Fill(document, m_work, folder());
    // The first pass stops in row 1; the second numbers on from there.
    EXPECT_EQ(child<QTableWidget>("MD_SG")->rowCount(), 4);
    // Of the four rows, row 0 has the captions and row 1 is what the first pass left. The
    // classification with id 1 therefore stands in row 2 and the one with id 2 in row 3.
    EXPECT_EQ(cell(2, 2), "1");
    EXPECT_EQ(cell(2, 1), QString::fromUtf8("Источник 1"));
    EXPECT_EQ(cell(3, 3), "Entry 2");
}

TEST_F(MetaDataForm, ADocumentThatIsNotWellFormedShowsTheRawTabAlone)
{
    // The general element is not closed, which is what breaks the document. The text is in the
    // declared single-byte encoding and is not valid UTF-8, so the word comes out right only if
    // the declaration is followed.
    m_form.Fill("<?xml version=\"1.0\" encoding=\"windows-1251\"?><lom><general>\xCC\xEE\xE4\xF3\xEB\xFC</lom>", m_work,
        folder());
    auto* tabs = child<QTabWidget>("MD_Tabs");
    EXPECT_FALSE(tabs->isTabVisible(0));
    EXPECT_EQ(tabs->currentIndex(), 1);
    // The raw view decodes the text by its declaration.
    EXPECT_TRUE(memo("WB").contains(QString::fromUtf8("Модуль"))) << memo("WB").toStdString();

    // A well-formed record shows both tabs again.
    m_form.Fill(record("", ""), m_work, folder());
    EXPECT_TRUE(tabs->isTabVisible(0));
    EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST_F(MetaDataForm, TheCopyIsTheViewersOwnAndGoesWithIt)
{
    const fs::path temp = m_program / "temp";
    // These bystanders share the copy's folder and extension. Fill must neither reuse the name
    // 1.mdf nor write through the link, and closing must remove neither.
    kav::testing::write_file(temp / "1.mdf", "planted");
    fs::create_symlink(m_program / "target.txt", temp / "link.mdf");
    kav::testing::write_file(m_program / "target.txt", "untouched");

    const std::string text = record("", "");
    m_form.Fill(text, m_work, folder() + "/");
    const fs::path copy = m_form.CopyPath();
    // The checks below need a real path, so the test stops here if no copy was made.
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy.parent_path(), temp);
    EXPECT_EQ(copy.extension(), ".mdf");
    EXPECT_NE(copy.filename(), "1.mdf");
    EXPECT_EQ(read_file(copy), text);
    struct stat status {};
    // lstat does not follow a link, so the mode tested is that of the copy itself.
    ASSERT_EQ(lstat(copy.c_str(), &status), 0);
    // The mask keeps the nine permission bits: the owner may read and write, nobody else has
    // access.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Closing the viewer deletes the copy and clears CopyPath.
    m_form.accept();
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(m_form.CopyPath().empty());
    EXPECT_EQ(read_file(temp / "1.mdf"), "planted");
    EXPECT_TRUE(fs::is_symlink(temp / "link.mdf"));
    EXPECT_EQ(read_file(m_program / "target.txt"), "untouched");

    // A folder that cannot be written shows the raw tab alone.
    m_form.Fill(text, m_work, QString::fromStdString((m_program / "missing").string()));
    EXPECT_TRUE(m_form.CopyPath().empty());
    EXPECT_FALSE(child<QTabWidget>("MD_Tabs")->isTabVisible(0));
}

TEST_F(MetaDataForm, GridCellsOfSixteenCharactersGiveHints)
{
    // The two purposes lie on either side of the limit: 15 characters give no hint, 16 do.
    m_form.Fill(record("", classification("fifteen-chars-x", "1", "language")
                           + classification("sixteen-chars-xx", "2", "language")),
        m_work, folder());
    auto* grid = child<QTableWidget>("MD_SG");
    grid->resize(1100, 200);
    ASSERT_EQ(cell(1, 0).size(), 15);
    ASSERT_EQ(cell(2, 0).size(), 16);
    // visualItemRect gives the cell's place in the grid's viewport, and the centre of it stands
    // for the mouse position.
    m_form.MD_SGMouseMove(grid->visualItemRect(grid->item(2, 0)).center());
    EXPECT_EQ(m_form.ShownHint(), "sixteen-chars-xx");
    // Moving on to the shorter cell must also take away the hint of the longer one.
    m_form.MD_SGMouseMove(grid->visualItemRect(grid->item(1, 0)).center());
    EXPECT_EQ(m_form.ShownHint(), "");

    // A click uses the current cell and has no length limit: the text of 15 characters, which gave
    // no hint, becomes the tooltip.
    grid->setCurrentCell(1, 0);
    m_form.MD_SGClick();
    EXPECT_EQ(grid->toolTip(), "fifteen-chars-x");
}
