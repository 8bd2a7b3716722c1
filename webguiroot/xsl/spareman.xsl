<?xml version="1.0" encoding="UTF-8"?>
<!-- The spare pool: the disks that may join it and the disks in it, one
     box "check_disk_<id>" each, posted together to the switch command,
     which adds a free disk and removes a spare. A legacy or uninitialised
     disk is initialised before it joins, which wipes what it holds: such
     disks are marked, and the browser asks before it posts one. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="raid" select="/zem_morvane_page/zem_raid"/>

  <xsl:template name="rows">
    <xsl:param name="disks"/>
    <xsl:param name="section"/>
    <xsl:for-each select="$disks">
      <xsl:variable name="wipes" select="flags/flag[@id = 'legacy' or @id = 'uninit']"/>
      <tr class="disk {$section}">
        <xsl:if test="$wipes"><xsl:attribute name="class">disk <xsl:value-of select="$section"/> initializes</xsl:attribute></xsl:if>
        <td>
          <input type="checkbox" name="check_{@id}" id="check_{@id}" value="1">
            <xsl:if test="$wipes"><xsl:attribute name="data-initializes">1</xsl:attribute></xsl:if>
          </input>
        </td>
        <td><label for="check_{@id}"><xsl:value-of select="name"/></label></td>
        <td><xsl:value-of select="model"/></td>
        <td><xsl:value-of select="capacity"/></td>
        <td><xsl:value-of select="location"/></td>
        <td class="state">
          <xsl:value-of select="flags/@des"/>
          <xsl:if test="$wipes"> (initialized before it joins: its data will be lost)</xsl:if>
        </td>
      </tr>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="section">
    <xsl:param name="disks"/>
    <xsl:param name="section"/>
    <xsl:param name="title"/>
    <xsl:param name="empty"/>
    <h2><xsl:value-of select="$title"/></h2>
    <table class="list {$section}">
      <tr><th></th><th>Disk</th><th>Model</th><th>Capacity</th><th>Location</th><th>State</th></tr>
      <xsl:call-template name="rows">
        <xsl:with-param name="disks" select="$disks"/>
        <xsl:with-param name="section" select="$section"/>
      </xsl:call-template>
    </table>
    <xsl:if test="not($disks)"><p class="empty {$section}"><xsl:value-of select="$empty"/></p></xsl:if>
  </xsl:template>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'spareman.cgi'"/>
      <xsl:with-param name="content">
        <form class="box" id="spareman" method="post" action="spareman.cgi"
              onsubmit="var n = this.querySelectorAll('input[data-initializes]:checked').length; return n == 0 || confirm(n + ' checked disk(s) will be initialized before they join the spare pool. Everything on them will be lost. Go on?');">
          <input type="hidden" name="userid" value="{$uid}"/>
          <input type="hidden" name="func" value="SwitchSpare"/>
          <xsl:call-template name="section">
            <xsl:with-param name="disks" select="$raid/valid_disks/disks/disk"/>
            <xsl:with-param name="section" select="'valid'"/>
            <xsl:with-param name="title" select="'Disks that may join the spare pool'"/>
            <xsl:with-param name="empty" select="'No disk may join the spare pool.'"/>
          </xsl:call-template>
          <xsl:call-template name="section">
            <xsl:with-param name="disks" select="$raid/spare_pool/disks/disk"/>
            <xsl:with-param name="section" select="'pool'"/>
            <xsl:with-param name="title" select="'Spare pool'"/>
            <xsl:with-param name="empty" select="'The spare pool is empty.'"/>
          </xsl:call-template>
          <input type="submit" id="switch" value="Switch checked disks"/>
        </form>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
