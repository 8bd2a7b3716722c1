<?xml version="1.0" encoding="UTF-8"?>
<!-- The array list: this controller's arrays, every disk, the messages of
     the last command, and the way to a new array. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:include href="array_devices.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="page" select="/zem_morvane_page"/>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'arrman.cgi'"/>
      <xsl:with-param name="content">
        <xsl:call-template name="device-style"/>
        <div class="box" id="arrman">
          <h2>Arrays</h2>
          <div class="actions">
            <a id="create">
              <xsl:attribute name="href"><xsl:call-template name="link"><xsl:with-param name="page" select="'arrman.cgi'"/><xsl:with-param name="query" select="'func=ShowCreate'"/></xsl:call-template></xsl:attribute>
              <xsl:text>Create Array</xsl:text>
            </a>
          </div>
          <xsl:call-template name="logical-table"><xsl:with-param name="logicals" select="$page/zem_raid/logicals"/></xsl:call-template>
        </div>
        <div class="box">
          <h2>Disks</h2>
          <xsl:call-template name="disk-table"><xsl:with-param name="disks" select="$page/zem_raid/disks"/></xsl:call-template>
        </div>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
