<?xml version="1.0" encoding="UTF-8"?>
<!-- The landing page of a session: the frame, the navigation to every page
     and the session's messages. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'global.cgi'"/>
      <xsl:with-param name="content">
        <div class="box" id="landing">
          <h2>Overview</h2>
          <p>Signed in as <b id="account"><xsl:value-of select="substring-before($uid, '_')"/></b>.</p>
          <xsl:if test="/zem_morvane_page/adapters/controllers/controller">
            <table class="list">
              <tr><th>Controller</th></tr>
              <xsl:for-each select="/zem_morvane_page/adapters/controllers/controller">
                <tr><td><xsl:value-of select="."/></td></tr>
              </xsl:for-each>
            </table>
          </xsl:if>
          <p>Choose a page on the left to manage arrays, disks, spares, events, tasks and settings.</p>
        </div>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
