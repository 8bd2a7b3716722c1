<?xml version="1.0" encoding="UTF-8"?>
<!-- The look every page of the console shares: the frame with its title
     bar, the navigation to every page, the page's messages, and the session
     id that every link and form carries back. A page stylesheet includes
     this file and calls "frame" with its own content. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <!-- Every page carries the HTML doctype, so a browser renders it in
       standards mode; a page stylesheet's own xsl:output adds to this. -->
  <xsl:output method="html" doctype-system="about:legacy-compat"/>

  <xsl:variable name="uid" select="/zem_morvane_page/session/session_id"/>
  <xsl:variable name="loggedin" select="/zem_morvane_page/session/login = 'yes'"/>
  <xsl:variable name="version" select="/zem_morvane_page/session/server_version"/>

  <!-- A page name with the session id: "arrman.cgi?userid=..." -->
  <xsl:template name="link">
    <xsl:param name="page"/>
    <xsl:param name="query" select="''"/>
    <xsl:value-of select="concat($page, '?')"/>
    <xsl:if test="$query != ''"><xsl:value-of select="concat($query, '&amp;')"/></xsl:if>
    <xsl:text>userid=</xsl:text><xsl:value-of select="$uid"/>
  </xsl:template>

  <xsl:template name="style">
    <style type="text/css">
      body { margin: 0; font-family: Verdana, Arial, sans-serif; font-size: 13px; color: #1d2733; background: #eef1f5; }
      .bar { background: #24415f; color: #fff; padding: 10px 18px; display: flex; align-items: center; justify-content: space-between; }
      .bar h1 { font-size: 17px; margin: 0; font-weight: normal; letter-spacing: 0.5px; }
      .bar .ver { font-size: 11px; color: #b9c8d8; }
      .shell { display: flex; min-height: calc(100vh - 42px); }
      nav { width: 190px; background: #dde4ec; border-right: 1px solid #c3ceda; padding: 12px 0; }
      nav a { display: block; padding: 6px 18px; color: #24415f; text-decoration: none; }
      nav a:hover, nav a.current { background: #c3d2e2; }
      nav a.logout { margin-top: 14px; border-top: 1px solid #c3ceda; padding-top: 10px; }
      main { flex: 1; padding: 18px 24px; }
      h2 { font-size: 15px; margin: 0 0 12px; color: #24415f; }
      .box { background: #fff; border: 1px solid #c3ceda; border-radius: 4px; padding: 14px 18px; margin-bottom: 14px; }
      .messages { list-style: none; margin: 0 0 14px; padding: 0; }
      .messages li { padding: 8px 12px; margin-bottom: 6px; border-radius: 3px; border: 1px solid; }
      .messages li.error { background: #fbe3e3; border-color: #e0a3a3; color: #8a1f1f; }
      .messages li.warn { background: #fdf3d8; border-color: #e6cf88; color: #6b5310; }
      .messages li.info { background: #e3eefb; border-color: #a3bfe0; color: #1f4a8a; }
      .messages li.confirm { background: #eef7e3; border-color: #b5d69a; color: #35561c; }
      .messages li a { margin-left: 10px; }
      table.list { border-collapse: collapse; width: 100%; }
      table.list th, table.list td { text-align: left; padding: 5px 8px; border-bottom: 1px solid #e1e6ec; }
      table.list th { background: #f3f6f9; }
      form.login { width: 320px; margin: 70px auto; }
      form.login label { display: block; margin: 10px 0 4px; }
      form.login input[type=text], form.login input[type=password] { width: 100%; box-sizing: border-box; padding: 6px; border: 1px solid #9fb1c4; border-radius: 3px; }
      input[type=submit], button { margin-top: 14px; padding: 6px 18px; background: #24415f; color: #fff; border: 0; border-radius: 3px; cursor: pointer; }
    </style>
  </xsl:template>

  <xsl:template name="messages">
    <xsl:if test="/zem_morvane_page/messages/message">
      <ul class="messages">
        <xsl:for-each select="/zem_morvane_page/messages/message">
          <li class="{@type}">
            <xsl:value-of select="."/>
            <xsl:if test="@type = 'confirm'">
              <a class="yes" href="{@yeshref}">Yes</a>
              <a class="no" href="{@nohref}">No</a>
            </xsl:if>
          </li>
        </xsl:for-each>
      </ul>
    </xsl:if>
  </xsl:template>

  <xsl:template name="navitem">
    <xsl:param name="page"/>
    <xsl:param name="label"/>
    <xsl:param name="current"/>
    <a>
      <xsl:attribute name="href"><xsl:call-template name="link"><xsl:with-param name="page" select="$page"/></xsl:call-template></xsl:attribute>
      <xsl:if test="$page = $current"><xsl:attribute name="class">current</xsl:attribute></xsl:if>
      <xsl:value-of select="$label"/>
    </a>
  </xsl:template>

  <xsl:template name="navigation">
    <xsl:param name="current"/>
    <nav>
      <xsl:call-template name="navitem"><xsl:with-param name="page" select="'global.cgi'"/><xsl:with-param name="label" select="'Overview'"/><xsl:with-param name="current" select="$current"/></xsl:call-template>
      <xsl:call-template name="navitem"><xsl:with-param name="page" select="'arrman.cgi'"/><xsl:with-param name="label" select="'Arrays'"/><xsl:with-param name="current" select="$current"/></xsl:call-template>
      <xsl:call-template name="navitem"><xsl:with-param name="page" select="'devman.cgi'"/><xsl:with-param name="label" select="'Devices'"/><xsl:with-param name="current" select="$current"/></xsl:call-template>
      <xsl:call-template name="navitem"><xsl:with-param name="page" select="'spareman.cgi'"/><xsl:with-param name="label" select="'Spare Pool'"/><xsl:with-param name="current" select="$current"/></xsl:call-template>
      <xsl:call-template name="navitem"><xsl:with-param name="page" select="'recman.cgi'"/><xsl:with-param name="label" select="'Recover'"/><xsl:with-param name="current" select="$current"/></xsl:call-template>
      <xsl:call-template name="navitem"><xsl:with-param name="page" select="'dkw.cgi'"/><xsl:with-param name="label" select="'Disk Health'"/><xsl:with-param name="current" select="$current"/></xsl:call-template>
      <xsl:call-template name="navitem"><xsl:with-param name="page" select="'baymon.cgi'"/><xsl:with-param name="label" select="'Enclosures'"/><xsl:with-param name="current" select="$current"/></xsl:call-template>
      <xsl:call-template name="navitem"><xsl:with-param name="page" select="'event.cgi'"/><xsl:with-param name="label" select="'Events'"/><xsl:with-param name="current" select="$current"/></xsl:call-template>
      <xsl:call-template name="navitem"><xsl:with-param name="page" select="'task.cgi'"/><xsl:with-param name="label" select="'Tasks'"/><xsl:with-param name="current" select="$current"/></xsl:call-template>
      <xsl:call-template name="navitem"><xsl:with-param name="page" select="'setting.cgi'"/><xsl:with-param name="label" select="'Settings'"/><xsl:with-param name="current" select="$current"/></xsl:call-template>
      <a class="logout">
        <xsl:attribute name="href"><xsl:call-template name="link"><xsl:with-param name="page" select="'login.cgi'"/><xsl:with-param name="query" select="'func=Logout'"/></xsl:call-template></xsl:attribute>
        <xsl:text>Log out</xsl:text>
      </a>
    </nav>
  </xsl:template>

  <!-- A page that answers a command shows the address of that command:
       the address becomes the GET form of the page shown, so a reload or a
       bookmark shows the page again and repeats no command. That is every
       POST's answer (a plain one carries no session in its address, a file
       upload's carries every field there) and every address that names a
       command; an address of a view (no command, or a Show... one) stays. -->
  <xsl:template name="address-script">
    <xsl:param name="current"/>
    <xsl:variable name="address">
      <xsl:choose>
        <xsl:when test="$loggedin and $uid != ''"><xsl:call-template name="link"><xsl:with-param name="page" select="$current"/></xsl:call-template></xsl:when>
        <xsl:otherwise><xsl:value-of select="$current"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:if test="$current != ''">
      <script type="text/javascript">
        <xsl:text>(function () {
  var address = "</xsl:text><xsl:value-of select="translate($address, '&quot;\&lt;&gt;', '')"/><xsl:text>";
  var func = /[?&amp;]func=([^&amp;]*)/.exec(location.search);
  var command = func &amp;&amp; !/^Show[A-Za-z]*$/.test(func[1]);
  if (window.history &amp;&amp; history.replaceState &amp;&amp; (location.search.indexOf("userid=") &lt; 0 || command))
    history.replaceState(null, "", address);
})();
</xsl:text>
      </script>
    </xsl:if>
  </xsl:template>

  <!-- The whole page: title bar, navigation (for a logged-in session),
       messages, then the content the caller passes. The title is the
       page's own unless the caller names another. -->
  <xsl:template name="frame">
    <xsl:param name="current"/>
    <xsl:param name="content"/>
    <xsl:param name="title" select="string(/zem_morvane_page/@title)"/>
    <html>
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=UTF-8"/>
        <title><xsl:value-of select="$title"/></title>
        <link rel="icon" type="image/png" href="favicon.png"/>
        <xsl:call-template name="style"/>
        <xsl:call-template name="address-script"><xsl:with-param name="current" select="$current"/></xsl:call-template>
      </head>
      <body>
        <div class="bar">
          <h1><xsl:value-of select="$title"/></h1>
          <span class="ver">Version <xsl:value-of select="$version"/></span>
        </div>
        <div class="shell">
          <xsl:if test="$loggedin">
            <xsl:call-template name="navigation"><xsl:with-param name="current" select="$current"/></xsl:call-template>
          </xsl:if>
          <main>
            <xsl:call-template name="messages"/>
            <xsl:copy-of select="$content"/>
          </main>
        </div>
      </body>
    </html>
  </xsl:template>

  <!-- One enclosure of the device XML: its identity, the firmware and alarm
       register of its processor, and its power, fan, temperature and
       voltage elements with their status. The caller shows its disks. -->
  <xsl:template name="enclosure">
    <xsl:if test="productId | enclosure_name | vendor | revision">
      <table class="list enclosure_info">
        <xsl:if test="vendor"><tr><td>Vendor</td><td class="vendor"><xsl:value-of select="vendor"/></td></tr></xsl:if>
        <xsl:if test="enclosure_name | productId">
          <tr><td>Model</td><td class="model"><xsl:value-of select="(enclosure_name | productId)[1]"/></td></tr>
        </xsl:if>
        <xsl:if test="revision"><tr><td>Revision</td><td class="revision"><xsl:value-of select="revision"/></td></tr></xsl:if>
        <xsl:if test="Fmwversion"><tr><td>Firmware</td><td class="firmware"><xsl:value-of select="Fmwversion"/></td></tr></xsl:if>
        <xsl:if test="Alarmsta">
          <tr><td>Alarm</td><td class="alarm"><xsl:choose><xsl:when test="Alarmsta = '0'">Disabled</xsl:when><xsl:otherwise>Enabled</xsl:otherwise></xsl:choose></td></tr>
        </xsl:if>
      </table>
    </xsl:if>
    <xsl:if test="power | fan | temperature | voltage | Unknown">
      <table class="list sensors">
        <tr><th>Element</th><th>Name</th><th>Value</th><th>Status</th></tr>
        <xsl:for-each select="power | fan | temperature | voltage | Unknown">
          <tr class="sensor {local-name()}">
            <td><xsl:value-of select="local-name()"/></td>
            <td class="name"><xsl:value-of select="name"/></td>
            <td class="value">
              <xsl:value-of select="value"/>
              <xsl:choose>
                <xsl:when test="self::fan and value != '0'"> RPM</xsl:when>
                <xsl:when test="self::temperature"> &#176;C</xsl:when>
                <xsl:when test="self::voltage"> V</xsl:when>
              </xsl:choose>
            </td>
            <td class="status"><xsl:value-of select="status"/></td>
          </tr>
        </xsl:for-each>
      </table>
    </xsl:if>
  </xsl:template>

</xsl:stylesheet>
