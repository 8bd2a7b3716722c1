<?xml version="1.0" encoding="UTF-8"?>
<!-- The event log: thirty events a page, links to the pages before and
     after, the clear command, and a poll that reloads the list when a
     device event has come in. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="events" select="/zem_morvane_page/events"/>

  <xsl:template name="pagelink">
    <xsl:param name="number"/>
    <xsl:param name="label"/>
    <xsl:param name="class"/>
    <a class="{$class}">
      <xsl:attribute name="href">
        <xsl:call-template name="link">
          <xsl:with-param name="page" select="'event.cgi'"/>
          <xsl:with-param name="query" select="concat('NextPageNum=', $number)"/>
        </xsl:call-template>
      </xsl:attribute>
      <xsl:value-of select="$label"/>
    </a>
  </xsl:template>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'event.cgi'"/>
      <xsl:with-param name="content">
        <style type="text/css">
          td.level.error { color: #8a1f1f; font-weight: bold; }
          td.level.warning { color: #6b5310; font-weight: bold; }
        </style>
        <div class="box" id="events">
          <h2>Events</h2>
          <xsl:choose>
            <xsl:when test="$events/event">
              <table class="list" id="eventlist">
                <tr><th>Level</th><th>Time</th><th>Event</th></tr>
                <xsl:for-each select="$events/event">
                  <tr class="event">
                    <td>
                      <xsl:attribute name="class">
                        <xsl:choose>
                          <xsl:when test="type = 'E'">level error</xsl:when>
                          <xsl:when test="type = 'W'">level warning</xsl:when>
                          <xsl:otherwise>level</xsl:otherwise>
                        </xsl:choose>
                      </xsl:attribute>
                      <xsl:choose>
                        <xsl:when test="type = 'E'">Error</xsl:when>
                        <xsl:when test="type = 'W'">Warning</xsl:when>
                        <xsl:when test="type = 'I'">Information</xsl:when>
                        <xsl:otherwise><xsl:value-of select="type"/></xsl:otherwise>
                      </xsl:choose>
                    </td>
                    <td class="time"><xsl:value-of select="time"/></td>
                    <td class="des"><xsl:value-of select="des"/></td>
                  </tr>
                </xsl:for-each>
              </table>
            </xsl:when>
            <xsl:otherwise><p id="noevents">No events.</p></xsl:otherwise>
          </xsl:choose>
          <xsl:if test="$events/@page">
            <p class="pages">
              <xsl:if test="$events/@page &gt; 0">
                <xsl:call-template name="pagelink">
                  <xsl:with-param name="number" select="$events/@page - 1"/>
                  <xsl:with-param name="label" select="'Newer events'"/>
                  <xsl:with-param name="class" select="'prev'"/>
                </xsl:call-template>
                <xsl:text> </xsl:text>
              </xsl:if>
              <xsl:if test="not($events/@tail = 1)">
                <xsl:call-template name="pagelink">
                  <xsl:with-param name="number" select="$events/@page + 1"/>
                  <xsl:with-param name="label" select="'Older events'"/>
                  <xsl:with-param name="class" select="'next'"/>
                </xsl:call-template>
              </xsl:if>
            </p>
          </xsl:if>
          <!-- The whole log as the file it is (any name ending in ".log"
               is this instance's log); there is none to fetch before an
               event was logged. -->
          <xsl:if test="$events/event or $events/@page &gt; 0">
            <p class="download">
              <a id="downloadlog">
                <xsl:attribute name="href">
                  <xsl:call-template name="link"><xsl:with-param name="page" select="'events.log'"/></xsl:call-template>
                </xsl:attribute>
                <xsl:text>Download the event log</xsl:text>
              </a>
            </p>
          </xsl:if>
          <form id="clearevents" method="post" action="event.cgi"
                onsubmit="return confirm('Clear the event log? Every logged event will be lost.');">
            <input type="hidden" name="userid" value="{$uid}"/>
            <input type="hidden" name="func" value="ClearEvent"/>
            <input type="submit" id="clear" value="Clear Event Log"/>
          </form>
        </div>
        <script type="text/javascript">
          <xsl:text>
(function () {
  var uid = </xsl:text>
          <xsl:text>"</xsl:text><xsl:value-of select="translate($uid, '&quot;\&lt;&gt;', '')"/><xsl:text>"</xsl:text>
          <xsl:text>;
  var since = </xsl:text><xsl:value-of select="number(/zem_morvane_page/servertime) - 1"/><xsl:text><![CDATA[;
  // The list again by GET: reloading the answer of the clear form would
  // post the clear once more and lose the event just announced.
  var again = "event.cgi?]]></xsl:text>
          <xsl:if test="$events/@page">
            <xsl:value-of select="concat('NextPageNum=', number($events/@page), '&amp;')"/>
          </xsl:if>
          <xsl:text><![CDATA[userid=" + encodeURIComponent(uid);
  // Each page asks for the events since it was built (from the second
  // before, so none of that second is missed) and reloads when one is
  // listed that it does not show: every open page hears of every event,
  // in whichever session or tab it is.
  function key(time, des) { return time + "|" + des; }
  var shown = {};
  var rows = document.querySelectorAll("#eventlist tr.event");
  for (var i = 0; i < rows.length; ++i)
    shown[key(rows[i].querySelector(".time").textContent, rows[i].querySelector(".des").textContent)] = true;
  function poll() {
    if (isNaN(since)) return;
    fetch("event.cgi?time=" + since + "&userid=" + encodeURIComponent(uid), {cache: "no-store"})
      .then(function (r) { return r.text(); })
      .then(function (text) {
        var doc = new DOMParser().parseFromString(text, "text/xml");
        var events = doc.getElementsByTagName("event");
        for (var j = 0; j < events.length; ++j) {
          var time = events[j].getElementsByTagName("time")[0], des = events[j].getElementsByTagName("des")[0];
          if (!shown[key(time ? time.textContent : "", des ? des.textContent : "")]) {
            location.replace(again);
            return;
          }
        }
      })
      .catch(function () {});
  }
  setInterval(poll, 3000);
})();
]]></xsl:text>
        </script>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
