/*
 * Reads the configuration of two emulated posts, then checks that the totals group and the by-code
 * page follow the post list's selection. The totals read goes only to the selected post, and a new
 * selection empties the five totals fields.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "support/workbench_device.h"
#include "workbench/params/bycode.h"
#include "workbench/identification/identification.h"
#include "workbench/mainwindow.h"
#include "workbench/identification/totalizers.h"

// The first page's groups address the post selected in the post list, and a new selection
// empties the totals read for the previous one.
TEST(FirstPage, TotalsAndByCodeFollowThePostList)
{
    EmulatedWorkbench w;
    ASSERT_TRUE(w.open());
    w.ids.setPost(1000, 1, 1);
    w.ids.setPost(1001, 2, 2);
    w.ident().setIdText(QStringLiteral("1000"));
    w.ident().findChild<QPushButton*>(QStringLiteral("BitBtn2"))->click();
    QTableWidget* list = w.ident().postList();
    ASSERT_EQ(list->rowCount(), 2);

    auto* totals = w.form->findChild<TotalizersGroup*>();
    ASSERT_NE(totals, nullptr);
    list->selectRow(1);
    // Requests logged before the click belong to the configuration read; only the ones after it
    // are checked.
    const size_t before = w.requests(0).size();
    totals->Button1Click();
    const std::vector<EmulatedRequest> seen = w.requests(before + 1);
    ASSERT_GT(seen.size(), before);
    // Row 1 is post 1001, whose address is 2.
    for (size_t i = before; i < seen.size(); ++i) EXPECT_EQ(seen[i].post, 2) << i;
    bool anyValue = false;
    for (int f = 0; f < 5; ++f) anyValue = anyValue || !totals->fieldText(f).isEmpty();
    EXPECT_TRUE(anyValue);

    list->selectRow(0);
    // Selecting another row clears what was read for the previous post.
    for (int f = 0; f < 5; ++f) EXPECT_TRUE(totals->fieldText(f).isEmpty()) << f;

    ASSERT_NE(w.form->byCode(), nullptr);
    EXPECT_EQ(w.form->byCode()->selectedPostAddress(), QStringLiteral("1"));
}
