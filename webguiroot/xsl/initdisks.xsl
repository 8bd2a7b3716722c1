<?xml version="1.0" encoding="UTF-8"?>
<!-- The disks waiting for initialisation: one box per disk, posting the
     chosen ones to the initialisation command. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'devman.cgi'"/>
      <xsl:with-param name="content">
        <form class="box" id="initdisks" method="post" action="devman.cgi"
              onsubmit="return confirm('Initialize the checked disks? The data on them will be lost.');">
          <h2>Disks to initialize</h2>
          <input type="hidden" name="userid" value="{$uid}"/>
          <input type="hidden" name="func" value="InitDisks"/>
          <table class="list">
            <tr><th></th><th>Disk</th><th>Model</th><th>Capacity</th><th>Location</th></tr>
            <xsl:for-each select="/zem_morvane_page/zem_raid/disks/disk">
              <tr>
                <td><input type="checkbox" name="check_{@id}" id="check_{@id}" value="1"/></td>
                <td><label for="check_{@id}"><xsl:value-of select="name"/></label></td>
                <td><xsl:value-of select="model"/></td>
                <td><xsl:value-of select="capacity"/></td>
                <td><xsl:value-of select="location"/></td>
              </tr>
            </xsl:for-each>
          </table>
          <input type="submit" value="Initialize"/>
        </form>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
