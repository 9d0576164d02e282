/*
 * Tests how plug-ins are attached to a holder, how messages and events are dispatched to them, how
 * identifiers are ordered, and how members and containers stay linked. A recording plug-in plays
 * the host side: a test sets its public switches, lets the holder call it, then reads back its
 * counters, its last owner and a journal that several plug-ins can share. Container tests look at
 * the link from both ends, because a member knows its container and the container walks its
 * members. Most objects are locals of the test, so the checks rely on holders and containers
 * unlinking them without deleting them.
 */
#include "yarro3d/core/container.h"
#include "yarro3d/core/plugin_holder.h"
#include "yarro3d/core/sink_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace yarro3d;

// Identifiers built here differ in Data1 alone, and equal numbers give equal identifiers, so a
// test can rebuild a key instead of keeping it.
_Y3DGUID numbered_id(uint32_t n)
{
    return { n, 0x1111, 0x2222, { 1, 2, 3, 4, 5, 6, 7, 8 } };
}

/// A host plug-in that records what the engine tells it, and answers as sink
/// for the identifiers it is given.
class RecordingPlugin : public ibaseplugin, public imessage_sink, public ievent_sink {
public:
    // The journal is borrowed and must outlive the plug-in. Null is allowed and turns recording
    // off while the calls are still answered.
    explicit RecordingPlugin(std::vector<std::string>* journal = nullptr, std::string name = "plugin")
        : m_journal(journal)
        , m_name(std::move(name))
    {
    }

    // Stays empty because the tests own their plug-ins as locals; deleting here would destroy an
    // object that did not come from new.
    void release() override { }
    // The casts matter: every interface is a separate base with its own address, and a void
    // pointer loses the type, so it must already hold the address of the base that was asked for.
    bool query_interface(const _Y3DGUID* iid, void** out) override
    {
        // With the switch cleared, the request falls through to the final return. A plug-in can
        // thus be attached under a sink identifier and still decline to act as that sink.
        if (*iid == iid_imessage_sink && answers_messages)
            return answer_interface(static_cast<imessage_sink*>(this), out);
        if (*iid == iid_ievent_sink && answers_events)
            return answer_interface(static_cast<ievent_sink*>(this), out);
        if (*iid == iid_ibaseplugin)
            return answer_interface(static_cast<ibaseplugin*>(this), out);
        return false;
    }
    // Records the owner even when it refuses, so last_owner alone does not prove an attachment;
    // attached does.
    bool can_attach(ibase* owner) override
    {
        last_owner = owner;
        return accept;
    }
    // Counts attachments, not plug-ins: one plug-in attached under three identifiers ends at 3.
    void on_attach(ibase* owner) override
    {
        last_owner = owner;
        ++attached;
    }
    // Returns how many identifiers were written, not how many exist, and keeps no position between
    // calls. With 50 identifiers and a capacity of 16 it writes the first 16 each time, so a
    // caller needs a larger buffer to see the rest.
    int get_interface_ids(_Y3DGUID* buffer, int capacity) override
    {
        int count = 0;
        for (; count < static_cast<int>(ids.size()) && count < capacity; ++count)
            buffer[count] = ids[count];
        return count;
    }

    // Writes the flag on every call, so handled must not be null. A true value tells the holder to
    // stop passing the message on.
    void on_send_message(int code, int param, ibase* owner, bool* handled) override
    {
        note("send " + std::to_string(code) + "," + std::to_string(param));
        last_owner = owner;
        *handled = handles;
    }
    // A post carries no handled flag, so a sink has no means of ending the delivery here.
    void on_post_message(int code, int param, ibase* owner) override
    {
        note("post " + std::to_string(code) + "," + std::to_string(param));
        last_owner = owner;
    }
    void on_send_event(ibase* owner, bool* handled) override
    {
        note("send event");
        last_owner = owner;
        *handled = handles;
    }
    void on_post_event(ibase* owner) override
    {
        note("post event");
        last_owner = owner;
    }

    // The answer can_attach gives; set it before attaching.
    bool accept = true;
    // Copied into the handled flag of both sends; posts ignore it.
    bool handles = false;
    bool answers_messages = true;
    bool answers_events = true;
    int attached = 0;
    // Borrowed and overwritten by every callback that receives an owner.
    ibase* last_owner = nullptr;
    std::vector<_Y3DGUID> ids;

private:
    void note(const std::string& what)
    {
        if (m_journal)
            m_journal->push_back(m_name + ": " + what);
    }

    // Several plug-ins may write to one journal, which makes the order of calls between them
    // visible.
    std::vector<std::string>* m_journal;
    std::string m_name;
};

// Attaching the same pair twice succeeds both times but notifies the plug-in once, so a caller may
// repeat the call without checking first.
TEST(PluginHolderTest, AttachOnceAndDetach)
{
    plugin_holder holder;
    RecordingPlugin plugin;
    const _Y3DGUID id = numbered_id(7);

    EXPECT_FALSE(holder.attach_plugin(&id, nullptr));
    EXPECT_TRUE(holder.attach_plugin(&id, &plugin));
    EXPECT_TRUE(holder.attach_plugin(&id, &plugin));
    EXPECT_EQ(plugin.attached, 1);
    EXPECT_EQ(plugin.last_owner, holder.base_interface());

    // The vector starts with a null entry to show that get_plugins appends to what is there
    // instead of replacing it.
    std::vector<ibaseplugin*> found { nullptr };
    EXPECT_TRUE(holder.get_plugins(&id, found));
    EXPECT_EQ(found, (std::vector<ibaseplugin*> { nullptr, &plugin }));

    // Detaching needs the identifier and the plug-in to match an attached pair. The wrong
    // identifier fails first, then the right one works once and fails when repeated.
    const _Y3DGUID other = numbered_id(8);
    EXPECT_FALSE(holder.detach_plugin(&other, &plugin));
    EXPECT_TRUE(holder.detach_plugin(&id, &plugin));
    EXPECT_FALSE(holder.detach_plugin(&id, &plugin));
    found.clear();
    EXPECT_FALSE(holder.get_plugins(&id, found));
    EXPECT_TRUE(found.empty());
}

TEST(PluginHolderTest, RefusalLeavesNothingAttached)
{
    plugin_holder holder;
    RecordingPlugin plugin;
    plugin.accept = false;
    const _Y3DGUID id = numbered_id(1);
    EXPECT_FALSE(holder.attach_plugin(&id, &plugin));
    EXPECT_EQ(plugin.attached, 0);
    std::vector<ibaseplugin*> found;
    EXPECT_FALSE(holder.get_plugins(&id, found));
}

// Attaches in the order 2, 0, 1 so that insertion order cannot pass for address order.
TEST(PluginHolderTest, PluginsOfOneIdentifierComeInAddressOrder)
{
    plugin_holder holder;
    RecordingPlugin plugins[3];
    const _Y3DGUID id = numbered_id(3);
    for (int i : { 2, 0, 1 })
        holder.attach_plugin(&id, &plugins[i]);
    std::vector<ibaseplugin*> found;
    ASSERT_TRUE(holder.get_plugins(&id, found));
    std::vector<ibaseplugin*> expected { &plugins[0], &plugins[1], &plugins[2] };
    // Sorted after conversion to ibaseplugin pointers, since those are the addresses compared with
    // the result.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

TEST(PluginHolderTest, AttachAllUsesTheReportedIdentifiers)
{
    // Zero identifiers still counts as success, and 50 checks that a long list is taken in full.
    for (int count : { 0, 1, 50 }) {
        SCOPED_TRACE(count);
        plugin_holder holder;
        RecordingPlugin plugin;
        for (int i = 0; i < count; ++i)
            plugin.ids.push_back(numbered_id(100 + i));
        EXPECT_TRUE(holder.attach_plugin_all(&plugin));
        EXPECT_EQ(plugin.attached, count);
        // Probes one identifier more than the largest list: at count 50 the last index, 50, must
        // find nothing.
        for (int i = 0; i < 51; ++i) {
            const _Y3DGUID id = numbered_id(100 + i);
            std::vector<ibaseplugin*> found;
            EXPECT_EQ(holder.get_plugins(&id, found), i < count) << i;
        }
        EXPECT_TRUE(holder.detach_plugin_all(&plugin));
        for (int i = 0; i < count; ++i) {
            const _Y3DGUID id = numbered_id(100 + i);
            std::vector<ibaseplugin*> found;
            EXPECT_FALSE(holder.get_plugins(&id, found));
        }
    }
}

/// A holder that refuses one identifier in its own attach_plugin.
class PickyHolder : public plugin_holder {
public:
    bool attach_plugin(const _Y3DGUID* iid, ibaseplugin* plugin) override
    {
        if (*iid == numbered_id(2))
            return false;
        return plugin_holder::attach_plugin(iid, plugin);
    }
};

// Identifiers 1 and 3 attach while 2 is refused, so the count is 2 and the overall answer is still
// true. A direct call to the base version would attach all three.
TEST(PluginHolderTest, AttachAllGoesThroughTheOverride)
{
    PickyHolder holder;
    RecordingPlugin plugin;
    plugin.ids = { numbered_id(1), numbered_id(2), numbered_id(3) };
    EXPECT_TRUE(holder.attach_plugin_all(&plugin));
    EXPECT_EQ(plugin.attached, 2);
    const _Y3DGUID refused = numbered_id(2);
    std::vector<ibaseplugin*> found;
    EXPECT_FALSE(holder.get_plugins(&refused, found));
}

TEST(PluginHolderTest, SendStopsAtTheFirstHandlerAndPostTellsEveryone)
{
    std::vector<std::string> journal;
    plugin_holder holder;
    RecordingPlugin a(&journal, "a");
    RecordingPlugin b(&journal, "b");
    // Attached under both sink identifiers but answers for neither, so its name must never show up
    // in the journal.
    RecordingPlugin mute(&journal, "mute");
    mute.answers_messages = false;
    mute.answers_events = false;
    RecordingPlugin* ordered[] = { &a, &b };
    // The holder calls plug-ins in address order, and the language does not fix how separate
    // locals are placed. Sorting finds out which of the two is called first.
    std::sort(std::begin(ordered), std::end(ordered));
    // Makes the earlier plug-in the handler, so a send that ends there leaves the later one
    // without an entry.
    ordered[0]->handles = true;
    const std::string first = ordered[0] == &a ? "a" : "b";
    const std::string second = ordered[0] == &a ? "b" : "a";
    for (RecordingPlugin* plugin : { &a, &b, &mute }) {
        holder.attach_plugin(&iid_imessage_sink, plugin);
        holder.attach_plugin(&iid_ievent_sink, plugin);
    }

    EXPECT_TRUE(holder.send_message(5, 6));
    EXPECT_EQ(journal, (std::vector<std::string> { first + ": send 5,6" }));
    EXPECT_EQ(ordered[0]->last_owner, holder.base_interface());

    journal.clear();
    // Both sinks hear the post and the answer is still false, even though the first one has
    // handles set.
    EXPECT_FALSE(holder.post_message(7, 8));
    EXPECT_EQ(journal, (std::vector<std::string> { first + ": post 7,8", second + ": post 7,8" }));

    journal.clear();
    EXPECT_TRUE(holder.send_event(1, 2));
    EXPECT_EQ(journal, (std::vector<std::string> { first + ": send event" }));

    journal.clear();
    EXPECT_FALSE(holder.post_event(1, 2));
    EXPECT_EQ(journal, (std::vector<std::string> { first + ": post event", second + ": post event" }));

    journal.clear();
    // With no handler left, the send reaches both sinks, giving two entries, and reports false.
    ordered[0]->handles = false;
    EXPECT_FALSE(holder.send_message(1, 1));
    EXPECT_EQ(journal.size(), 2u);
}

TEST(PluginHolderTest, NoSinksAnswerFalse)
{
    plugin_holder holder;
    EXPECT_FALSE(holder.send_message(1, 2));
    EXPECT_FALSE(holder.send_event(1, 2));
    EXPECT_FALSE(holder.post_message(1, 2));
}

TEST(PluginHolderTest, ReleaseLeavesPluginsUntouched)
{
    std::vector<std::string> journal;
    RecordingPlugin plugin(&journal);
    // Made with new because it is given up through release and not touched afterwards. The journal
    // and the attach count then show that the plug-in received no further message or attach call.
    auto* holder = new plugin_holder;
    holder->attach_plugin(&iid_imessage_sink, &plugin);
    static_cast<ipluginsupport*>(holder)->release();
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(plugin.attached, 1);
}

TEST(PluginHolderTest, AnswersNoIdentifier)
{
    plugin_holder holder;
    // Starts non-null so that the null seen later must have been written by the failed query. The
    // last call shows that a null out pointer is also accepted.
    void* out = &holder;
    EXPECT_FALSE(holder.query_interface(&iid_ibase, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(holder.query_interface(&iid_icontained_object, nullptr));
}

TEST(GuidTest, MapOrderReadsTheLastBytesAsLittleEndianWords)
{
    guid_less less;
    _Y3DGUID a = numbered_id(1);
    _Y3DGUID b = numbered_id(1);
    EXPECT_FALSE(less(a, b));
    EXPECT_TRUE(a == b);
    // Byte 11 is the most significant byte of the first word.
    a.Data4[3] = 0x01;
    // Read as little-endian words, b gives 0x000302FF and a gives 0x01030201, so b comes first.
    // Comparing byte by byte would put a first, because 0x01 is below 0xFF.
    b.Data4[0] = 0xFF;
    b.Data4[3] = 0x00;
    EXPECT_TRUE(less(b, a));
    EXPECT_FALSE(less(a, b));
    EXPECT_TRUE(less(numbered_id(1), numbered_id(2)));
    _Y3DGUID c = numbered_id(1);
    // Data1 and Data4 are equal here, so Data2 decides: 0x0001 sorts before 0x1111.
    c.Data2 = 0x0001;
    EXPECT_TRUE(less(c, numbered_id(1)));
    EXPECT_FALSE(iid_ibase == iid_ipluginsupport);
    EXPECT_EQ(iid_ibase.Data1, 0xAE1A84E3u);
    EXPECT_EQ(iid_ikavtexturelibrary.Data4[7], 0x71);
}

struct Member : plugin_holder {
};

TEST(ContainerTest, EitherSideKeepsBothConsistent)
{
    container one;
    container two;
    Member m;

    m.set_container(&one);
    EXPECT_EQ(m.get_container(), &one);
    EXPECT_EQ(one.get_first(), &m);

    // Adding to a second container must also take the member out of the first; otherwise both
    // would list it.
    two.add(&m);
    EXPECT_EQ(m.get_container(), &two);
    EXPECT_EQ(one.get_first(), nullptr);
    EXPECT_EQ(two.get_first(), &m);

    // Setting the container it already has must not list the member twice.
    m.set_container(&two);
    EXPECT_EQ(two.get_first(), &m);
    EXPECT_EQ(two.get_next(), nullptr);

    two.remove(&m);
    EXPECT_EQ(m.get_container(), nullptr);
    EXPECT_EQ(two.get_first(), nullptr);

    m.set_container(&one);
    m.set_container(nullptr);
    EXPECT_EQ(one.get_first(), nullptr);
    EXPECT_EQ(m.get_container(), nullptr);
}

/// Records whether its container is ever set, to see what a container leaves alone.
struct CountingMember : plugin_holder {
    // Counts before forwarding, so a call that changes nothing is counted too.
    void set_container(isimple_container* c) override
    {
        ++calls;
        plugin_holder::set_container(c);
    }
    int calls = 0;
};

TEST(ContainerTest, AddTwiceKeepsOneAndRemovingAStrangerDoesNothing)
{
    container box;
    CountingMember m;
    CountingMember stranger;
    box.add(&m);
    box.add(&m);
    EXPECT_EQ(box.get_first(), &m);
    EXPECT_EQ(box.get_next(), nullptr);
    // A stranger must not even be told to clear its container, since it could belong to another
    // one.
    box.remove(&stranger);
    box.remove(nullptr);
    EXPECT_EQ(stranger.calls, 0);
    EXPECT_EQ(m.get_container(), &box);
    // The member is declared after the box and so is destroyed before it; removing it here ends
    // the link while both exist.
    box.remove(&m);
}

TEST(ContainerTest, WalkEndsWithNullAgainAndAgain)
{
    container box;
    EXPECT_EQ(box.get_first(), nullptr);
    EXPECT_EQ(box.get_next(), nullptr);

    Member members[3];
    for (Member& m : members)
        box.add(&m);
    std::vector<icontained_object*> walked;
    // The position is kept inside the container, as get_next takes no argument, so get_first
    // restarts the walk and two walks cannot be interleaved.
    for (icontained_object* m = box.get_first(); m; m = box.get_next())
        walked.push_back(m);
    std::vector<icontained_object*> expected { &members[0], &members[1], &members[2] };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(box.get_next(), nullptr);
    EXPECT_EQ(box.get_next(), nullptr);

    // Removing the member the cursor stands on does not break the walk.
    EXPECT_EQ(box.get_first(), expected[0]);
    box.remove(expected[0]);
    EXPECT_EQ(box.get_next(), expected[1]);
    box.clear();
}

TEST(ContainerTest, ClearAndDestructionOnlyUnlinkMembers)
{
    // Reading this pointer after the block works only because neither clear nor the container's
    // destructor releases members.
    auto* owned = new Member;
    Member kept;
    {
        container box;
        box.add(owned);
        box.add(&kept);
        box.clear();
        EXPECT_EQ(box.get_first(), nullptr);
        EXPECT_EQ(owned->get_container(), nullptr);
        // Linked again so that this time the container's destructor has to do the unlinking.
        box.add(owned);
        box.add(&kept);
    }
    // Both members outlive the container, and releasing one later is safe.
    EXPECT_EQ(owned->get_container(), nullptr);
    EXPECT_EQ(kept.get_container(), nullptr);
    static_cast<icontained_object*>(owned)->release();
}

TEST(ContainerTest, ReleasingAMemberLeavesItsContainer)
{
    container box;
    auto* member = new Member;
    box.add(member);
    // Released while still linked: the member must take itself out, or the box would keep a
    // dangling pointer.
    static_cast<icontained_object*>(member)->release();
    EXPECT_EQ(box.get_first(), nullptr);
}

} // namespace
