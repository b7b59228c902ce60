/*
 * Drives AddressToggle over a spin box and a checkable tool button through fixed, typed and fixed
 * again, once for each FixedSpin kind. Fixed, the spin is read-only and is disabled only for Off;
 * typed, it is editable and enabled. setFixed puts the spin at the given left edge and height, 94
 * wide when fixed and 78 when typed, and leaves the button where it is, while down() follows the
 * button's checked state.
 */
#include <gtest/gtest.h>

#include <QSpinBox>
#include <QToolButton>
#include <QWidget>

#include "support/test_app.h"
#include "workbench/params/addresstoggle.h"

// The spin fixed and opened again, in both of its kinds: read-only always while fixed, off as
// well only where asked; narrower while typed from the same left edge, the toggle untouched.
TEST(AddressToggle, FixesTheSpinOrOpensItToTyping)
{
    EnsureTestApplication();
    struct Case {
        AddressToggle::FixedSpin kind;
        bool enabledWhileFixed;
    };
    // Both kinds run the same steps, and SCOPED_TRACE names the kind that failed.
    for (const Case c : {Case{AddressToggle::FixedSpin::On, true}, Case{AddressToggle::FixedSpin::Off, false}}) {
        SCOPED_TRACE(c.enabledWhileFixed ? "stays on" : "goes off");
        QWidget parent;
        auto* spin = new QSpinBox(&parent);
        auto* button = new QToolButton(&parent);
        button->setCheckable(true);
        button->setGeometry(200, 3, 24, 24);
        spin->setValue(17);
        AddressToggle toggle(spin, button, c.kind);
        // Building the toggle gives the button an icon and takes the spin's value as the address.
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_EQ(toggle.address(), 17);

        toggle.setFixed(true, QPoint(40, 3), 24);
        EXPECT_TRUE(spin->isReadOnly());
        EXPECT_EQ(spin->isEnabled(), c.enabledWhileFixed);
        EXPECT_EQ(spin->geometry(), QRect(40, 3, 94, 24));

        button->setChecked(true);
        EXPECT_TRUE(toggle.down());
        toggle.setFixed(false, QPoint(40, 3), 24);
        EXPECT_FALSE(spin->isReadOnly());
        EXPECT_TRUE(spin->isEnabled());
        EXPECT_EQ(spin->geometry(), QRect(40, 3, 78, 24));
        EXPECT_EQ(button->geometry(), QRect(200, 3, 24, 24));

        button->setChecked(false);
        EXPECT_FALSE(toggle.down());
        toggle.setFixed(true, QPoint(40, 3), 24);
        EXPECT_TRUE(spin->isReadOnly());
        EXPECT_EQ(spin->isEnabled(), c.enabledWhileFixed);
        EXPECT_EQ(spin->width(), 94);
    }
}
