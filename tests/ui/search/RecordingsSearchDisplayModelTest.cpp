// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/search/RecordingsSearchDisplayModel.h"
#include "library/DisplayDateFormatter.h"
#include "library/RecordingController.h"
#include "ui/search/RecordingsSearchTableViewCell.h"

#include "TestSupport.h"

#include <QRandomGenerator>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

RecordingRef record(const QString& name, std::optional<QString> notes = std::nullopt)
{
    RecordingRef r = RecordingFileInfo::createEmpty();
    r->recordingName = name;
    r->fileName = name + QStringLiteral(".aiff");
    r->notes = std::move(notes);
    return r;
}

QStringList names(const std::optional<QList<RecordingRef>>& results)
{
    QStringList out;
    if (results)
        for (const auto& r : *results)
            out << r->recordingName.value_or(QStringLiteral("(no name)"));
    return out;
}

class RecordingsSearchDisplayModelTest : public ::testing::Test {
protected:
    void SetUp() override { model.searchDisplayControllerWillBeginSearch(); }

    QStringList search(const QString& query)
    {
        EXPECT_TRUE(model.searchDisplayControllerShouldReloadTableForSearchString(query));
        return names(model.searchArray());
    }

    TestSupport::TemporaryHome home;
    RecordingController store;
    RecordingsSearchDisplayModel model { RecordingsSearchDisplayModel::Dependencies { &store } };
};

// One library for the matching table: a record without notes, one with accented notes,
// and texts whose folded form is longer, shorter or outside the Basic Multilingual Plane.
struct MatchCase {
    const char* label;
    QString query;
    QStringList expected;
};

void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.label;
}

class RecordingsSearchMatchTest : public RecordingsSearchDisplayModelTest,
                                  public ::testing::WithParamInterface<MatchCase> {
protected:
    void SetUp() override
    {
        store.setRecordings({
            record(QStringLiteral("Interview")),
            record(QStringLiteral("Lecture"), QStringLiteral("Café")),
            record(QStringLiteral("Straße"), QStringLiteral("")),
            // "e" + combining acute, the decomposed form of "é", and the ligature "ﬁ".
            record(QStringLiteral("Re\u0301sume\u0301 ﬁles")),
            // Deseret capital letters (outside the BMP) and a microphone emoji.
            record(QStringLiteral("\U00010400\U00010401 song"), QStringLiteral("\U0001F3A4 take two")),
            // The Angstrom sign decomposes to "Å" and that to "A" + ring; "ṩ" takes two steps.
            record(QStringLiteral("\u212Bngstro\u0308m"), QStringLiteral("me\u1E69ure")),
            record(QStringLiteral("\uAC00\uBC29"), QStringLiteral("bag")),
            // Scripts that write vowels as non-spacing marks: Devanagari "कुल" and Thai
            // "กิน" are different words from "कल" and "กน".
            record(QStringLiteral("\u0915\u0941\u0932"), QStringLiteral("\u0E01\u0E34\u0E19")),
            // Pointed Hebrew (shin dot, qamats, holam).
            record(QStringLiteral("\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD")),
            // "방송" (broadcast) typed as conjoining jamo.
            record(QStringLiteral("\u1107\u1161\u11BC\u1109\u1169\u11BC")),
            // The Armenian ligature men now.
            record(QStringLiteral("\uFB13 Armenian")),
        });
        RecordingsSearchDisplayModelTest::SetUp();
    }
};

TEST_P(RecordingsSearchMatchTest, FindsRecordsWhoseNameOrNotesHoldTheQuery)
{
    EXPECT_EQ(search(GetParam().query), GetParam().expected) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(Queries, RecordingsSearchMatchTest,
    ::testing::Values(MatchCase { "AccentFreeSpellingFindsAccentedNotes", "cafe", { "Lecture" } },
        MatchCase { "UpperCaseFindsTheMiddleOfAName", "VIEW", { "Interview" } },
        MatchCase { "AccentedQueryFindsTheSame", "CAFÉ", { "Lecture" } },
        MatchCase { "QuerySpansNameBlankAndNotes", "ture caf", { "Lecture" } },
        MatchCase { "RecordWithoutNotesHasAnEmptyTextAfterTheBlank", "interview ", { "Interview" } },
        MatchCase { "AbsentNotesAreNotAWord", "null", {} },
        MatchCase { "LettersThatAppearNowhereNeverMatch", "xyz", {} }, MatchCase { "EmptyQueryMatchesNothing", "", {} },
        MatchCase { "AnAccentAloneMatchesNothing", "\u0301", {} },
        MatchCase { "SharpSFoldsToTwoLetters", "STRASSE", { "Straße" } },
        MatchCase { "SharpSInTheQueryFindsTheSame", "straß", { "Straße" } },
        MatchCase { "DecomposedTextFoundByPlainLetters", "resume", { "Re\u0301sume\u0301 ﬁles" } },
        MatchCase { "PrecomposedQueryFindsDecomposedText", "RÉSUMÉ", { "Re\u0301sume\u0301 ﬁles" } },
        MatchCase { "LigatureFoldsToLetters", "FILES", { "Re\u0301sume\u0301 ﬁles" } },
        MatchCase { "LettersOutsideTheBmpFoldTheirCase", "\U00010428\U00010429", { "\U00010400\U00010401 song" } },
        MatchCase { "EmojiIsFound", "\U0001F3A4 TAKE", { "\U00010400\U00010401 song" } },
        MatchCase { "SignsAndTwoStepDecompositionsLoseTheirMarks", "angstrom mesu", { "\u212Bngstro\u0308m" } },
        MatchCase { "HangulSyllablesStayWhole", "\uAC00", { "\uAC00\uBC29" } },
        // "각" starts with the letters of "가"; split into letters it would match.
        MatchCase { "ASyllableIsNotFoundInsideAnother", "\uAC01", {} },
        MatchCase { "DevanagariVowelSignIsPartOfTheWord", "\u0915\u0932", {} },
        MatchCase { "DevanagariWordFoundWithItsVowelSign", "\u0915\u0941\u0932", { "\u0915\u0941\u0932" } },
        MatchCase { "ThaiVowelSignIsPartOfTheWord", "\u0E01\u0E19", {} },
        MatchCase { "ThaiWordFoundWithItsVowelSign", "\u0E01\u0E34\u0E19", { "\u0915\u0941\u0932" } },
        MatchCase { "UnpointedHebrewFindsThePointedWord", "\u05E9\u05DC\u05D5\u05DD",
            { "\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD" } },
        MatchCase {
            "PrecomposedSyllablesFindConjoiningJamo", "\uBC29\uC1A1", { "\u1107\u1161\u11BC\u1109\u1169\u11BC" } },
        MatchCase { "ConjoiningJamoFindPrecomposedSyllables", "\u1100\u1161\u1107\u1161\u11BC", { "\uAC00\uBC29" } },
        // "바" typed letter by letter is not found inside "방" either.
        MatchCase { "ComposedJamoSyllableIsNotFoundInsideAnother", "\u1107\u1161", {} },
        MatchCase { "ArmenianLigatureFoldsToLetters", "\u0544\u0546", { "\uFB13 Armenian" } }),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RecordingsSearchDisplayModelTest, ResultsKeepTheLibraryOrder)
{
    // The best match (the whole name) comes last in the library and stays last.
    store.setRecordings({ record("Minutes", "draft of the board minutes"), record("Board walk"),
        record("Notes", "nothing"), record("Board") });
    EXPECT_EQ(search("board"), QStringList({ "Minutes", "Board walk", "Board" }));
    EXPECT_EQ(model.tableViewNumberOfRowsInSection(0), 3);
    EXPECT_EQ(model.numberOfSectionsInTableView(), 1);
}

TEST_F(RecordingsSearchDisplayModelTest, ResultsExistOnlyDuringASearch)
{
    store.setRecordings({ record("Interview") });
    RecordingsSearchDisplayModel fresh({ &store });
    EXPECT_FALSE(fresh.searchArray().has_value());
    EXPECT_FALSE(fresh.searchDisplayControllerShouldReloadTableForSearchString("view"));
    EXPECT_FALSE(fresh.searchArray().has_value()) << "no results outside a search";
    EXPECT_EQ(fresh.tableViewNumberOfRowsInSection(0), 0);

    fresh.searchDisplayControllerWillBeginSearch();
    ASSERT_TRUE(fresh.searchArray().has_value());
    EXPECT_TRUE(fresh.searchArray()->isEmpty()) << "a search begins with no results";
    EXPECT_TRUE(fresh.searchDisplayControllerShouldReloadTableForSearchString("view"));
    EXPECT_EQ(fresh.searchArray()->size(), 1);
    EXPECT_TRUE(fresh.searchDisplayControllerShouldReloadTableForSearchString(""));
    EXPECT_TRUE(fresh.searchArray()->isEmpty());

    fresh.searchDisplayControllerDidEndSearch();
    EXPECT_FALSE(fresh.searchArray().has_value());
    // A new search starts afresh: an extension of the last query must not narrow the
    // results of the search before.
    fresh.searchDisplayControllerWillBeginSearch();
    EXPECT_TRUE(fresh.searchDisplayControllerShouldReloadTableForSearchString("viewx"));
    EXPECT_FALSE(fresh.lastSearchNarrowed());
}

TEST_F(RecordingsSearchDisplayModelTest, ChosenResultGoesToTheDelegateAndRowsShowTheirRecord)
{
    RecordingRef lecture = record("Lecture", "Café");
    lecture->recordingDate = QDateTime(QDate(2011, 3, 14), QTime(9, 26, 53), QTimeZone::utc());
    lecture->trackLength = 3725.0;
    store.setRecordings({ record("Interview"), lecture });
    search("cafe");

    RecordingsSearchTableViewCell cell;
    EXPECT_EQ(cell.reuseIdentifier(), QStringLiteral("RecordingsSearchTableViewCell"));
    model.tableViewCellForRowAtIndexPath(0, cell);
    EXPECT_EQ(cell.recordingFileInfo(), lecture);
    EXPECT_EQ(cell.recordingNameLabel().text, QStringLiteral("Lecture"));
    EXPECT_EQ(cell.dateTimeLabel().text, DisplayDateFormatter::listDateString(*lecture->recordingDate));
    EXPECT_EQ(cell.trackLengthLabel().text, QStringLiteral("1:02:05"));

    // Without a delegate that answers, a choice goes nowhere.
    model.tableViewDidSelectRowAtIndexPath(0);
    std::vector<RecordingRef> chosen;
    model.setDelegate({ [&](const RecordingRef& r) {
        chosen.push_back(r);
        model.searchDisplayControllerDidEndSearch(); // as the list does
    } });
    model.tableViewDidSelectRowAtIndexPath(1);
    model.tableViewDidSelectRowAtIndexPath(-1);
    EXPECT_TRUE(chosen.empty()) << "rows outside the results are not chosen";
    model.tableViewDidSelectRowAtIndexPath(0);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen.front(), lecture);
    EXPECT_FALSE(model.searchArray().has_value());
}

TEST(RecordingsSearchTableViewCellTest, LabelsAreLaidOutAndHighlightWhite)
{
    RecordingsSearchTableViewCell cell;
    const auto& name = cell.recordingNameLabel();
    const auto& date = cell.dateTimeLabel();
    const auto& length = cell.trackLengthLabel();
    EXPECT_EQ(name.frame, QRectF(36, 3, 244, 21));
    EXPECT_EQ(date.frame, QRectF(36, 20, 180, 21));
    EXPECT_EQ(length.frame, QRectF(216, 20, 64, 21));
    EXPECT_TRUE(name.bold && name.fontSize == 18);
    EXPECT_TRUE(!date.bold && date.fontSize == 14 && !length.bold && length.fontSize == 14);
    EXPECT_EQ(name.currentTextColor(), QColor(Qt::black));
    EXPECT_EQ(date.currentTextColor(), QColor(128, 128, 128));
    EXPECT_EQ(length.currentTextColor(), QColor(67, 131, 209));
    EXPECT_EQ(length.alignment, Qt::AlignRight);
    EXPECT_EQ(date.alignment, Qt::AlignLeft);
    EXPECT_TRUE(!date.opaque && !length.opaque && date.adjustsFontSizeToFitWidth && length.adjustsFontSizeToFitWidth);
    EXPECT_FALSE(name.adjustsFontSizeToFitWidth);

    cell.setSelected(true, false);
    for (const auto* label : { &name, &date, &length })
        EXPECT_EQ(label->currentTextColor(), QColor(Qt::white));
    cell.setSelected(false, false);
    cell.setHighlighted(true, false);
    EXPECT_EQ(date.currentTextColor(), QColor(Qt::white));
    cell.setHighlighted(false, false);
    EXPECT_EQ(date.currentTextColor(), QColor(128, 128, 128));

    // The same record again still refills the labels: it may have been renamed.
    RecordingRef r = record("Before");
    cell.setRecordingFileInfo(r);
    r->recordingName = QStringLiteral("After");
    cell.setRecordingFileInfo(r);
    EXPECT_EQ(name.text, QStringLiteral("After"));
    EXPECT_EQ(length.text, QString()) << "no length, no text";
}

// The cached folded texts follow every change of a record's name or notes, and of the
// library, also when the next query extends the last one and would otherwise only
// narrow its results.
TEST_F(RecordingsSearchDisplayModelTest, CachedTextsFollowRenamesNotesAndLibraryChanges)
{
    RecordingRef a = record("Kitchen");
    RecordingRef b = record("Garden", "roses");
    store.setRecordings({ a, b });
    EXPECT_EQ(search("ki"), QStringList({ "Kitchen" }));

    // The notes change in place (the record's own string is edited) and now hold the
    // longer query: narrowing the last results would miss them.
    b->notes->append(QStringLiteral(" by the kitchen door"));
    EXPECT_EQ(search("kit"), QStringList({ "Kitchen", "Garden" }));
    EXPECT_FALSE(model.lastSearchNarrowed());
    EXPECT_EQ(search("kitc"), QStringList({ "Kitchen", "Garden" }));
    EXPECT_TRUE(model.lastSearchNarrowed()) << "nothing changed: the last results are narrowed";

    // A rename through a new string.
    a->recordingName = QStringLiteral("Hall");
    EXPECT_EQ(search("kitch"), QStringList({ "Garden" }));
    // Notes taken away.
    b->notes.reset();
    EXPECT_EQ(search("kitche"), QStringList());
    EXPECT_EQ(search("garden "), QStringList({ "Garden" }));

    // The library changes: a record joins that holds the longer query.
    store.setRecordings({ a, b, record("Garden shed") });
    EXPECT_EQ(search("garden s"), QStringList({ "Garden shed" }));
    EXPECT_FALSE(model.lastSearchNarrowed());
    // A record replaced by another with the same name is still found, the old one not.
    store.setRecordings({ a, record("Garden shed") });
    EXPECT_EQ(search("garden sh"), QStringList({ "Garden shed" }));
    EXPECT_EQ(model.searchArray()->first(), store.recordings().at(1));
}

// Narrowing the last results must give what a full search gives, keystroke after
// keystroke, on a library of accented words; an independent fold (Qt's normalisation of
// the whole string) is the reference.
TEST_F(RecordingsSearchDisplayModelTest, NarrowedSearchesEqualFreshFullSearches)
{
    const QStringList words { "café", "CAFE", "résumé", "Über", "uber", "naïve", "piñata", "élan", "ÉTÉ", "zoë",
        "Zürich", "coöp", "mañana", "ete", "über", "fiancée" };
    QRandomGenerator random(20240611);
    auto phrase = [&](int maxWords) {
        QStringList picked;
        const int count = int(random.bounded(maxWords + 1));
        for (int i = 0; i < count; ++i)
            picked << words.at(int(random.bounded(qsizetype(words.size()))));
        return picked.join(QLatin1Char(' '));
    };
    QList<RecordingRef> library;
    for (int i = 0; i < 400; ++i)
        library << record(phrase(3), random.bounded(3) == 0 ? std::nullopt : std::optional<QString>(phrase(8)));
    store.setRecordings(library);

    auto reference = [](const QString& text) {
        QString out;
        for (const QChar c : text.normalized(QString::NormalizationForm_D))
            if (c.category() != QChar::Mark_NonSpacing)
                out += c;
        return out.toCaseFolded();
    };
    int narrowed = 0;
    for (int round = 0; round < 40; ++round) {
        // Between rounds a few records get new texts of other lengths in place, as a
        // rename or new notes from the companion would: the folded texts after them move.
        if (round % 2 == 1) {
            for (int edit = 0; edit < 3; ++edit) {
                const RecordingRef& r = library.at(qsizetype(random.bounded(library.size())));
                if (random.bounded(2) == 0)
                    r->recordingName = phrase(3);
                else
                    r->notes = random.bounded(4) == 0 ? std::nullopt : std::optional<QString>(phrase(8));
            }
        }
        const QString target = phrase(2);
        for (int length = 1; length <= target.size(); ++length) {
            const QString query = target.left(length);
            const QStringList found = search(query);
            QStringList expected;
            for (const auto& r : library)
                if (reference(r->recordingName.value_or(QString()) + " " + r->notes.value_or(QString()))
                        .contains(reference(query))
                    && !reference(query).isEmpty())
                    expected << *r->recordingName;
            ASSERT_EQ(found, expected) << query.toStdString();
            narrowed += model.lastSearchNarrowed() ? 1 : 0;
        }
    }
    EXPECT_GT(narrowed, 100) << "the narrowing path was taken";
}

} // namespace
